#pragma once

#include "binding/core/serialization_primitives.hpp"
#include "binding/skeleton/data_identifier_interface.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quon {
namespace services {
namespace diag {
namespace d_17f0 {

// What DID 0x17F0 has of its own: the output of Read with its wire layout, and its texts.
struct Flash_tally_did {
    // The entry count and the entries, each after a 4-byte length field.
    struct Read_output {
        std::array<std::uint8_t, 1> entry_count{};
        std::vector<std::uint8_t> entries;
    };
    static constexpr std::size_t read_reply_capacity = 32;
    static constexpr const char* service_id = "quon::services::diag::d_17f0::DataIdentifier_FlashTally";
    static constexpr const char* uds_service_failed_text = "DataIdentifier_FlashTally::UDSServiceFailed::2";

    static void serialize_read_output(const Read_output& output, std::vector<std::uint8_t>& payload)
    {
        namespace serialization = tov::com::someip::serialization;
        const auto& properties = serialization::payload_serialization_properties;
        serialization::write_vector(output.entry_count, payload, properties);
        serialization::write_vector(output.entries, payload, properties);
    }

    static Read_output deserialize_read_output(const std::vector<std::uint8_t>& payload)
    {
        namespace serialization = tov::com::someip::serialization;
        const auto& properties = serialization::payload_serialization_properties;
        serialization::Payload_reader buffer(payload);
        Read_output output;
        serialization::read_length_delimited(
            buffer, properties.array_length_field_size, properties, [&](std::size_t /*end_position*/) {
                output.entry_count[0] = serialization::read_integer<std::uint8_t>(buffer, properties);
            });
        serialization::read_length_delimited(buffer, properties.array_length_field_size, properties,
                                             [&](std::size_t end_position) {
                                                 output.entries.resize(end_position - buffer.position());
                                                 if (!output.entries.empty()) {
                                                     buffer.read(output.entries.data(), output.entries.size());
                                                 }
                                             });
        return output;
    }

    static tov::com::log::Json_text read_output_data(const Read_output& output)
    {
        namespace log = tov::com::log;
        return log::Structure_fields()
            .add("array", log::json_unsigned_array(output.entry_count))
            .add("vector", log::json_unsigned_array(output.entries))
            .release();
    }
};

// DID 0x17F0: per-application SCID, accumulated soft budget, total and session writes.
using DataIdentifier_FlashTally = Data_identifier_interface<Flash_tally_did>;

}  // namespace d_17f0
}  // namespace diag
}  // namespace services
}  // namespace quon
