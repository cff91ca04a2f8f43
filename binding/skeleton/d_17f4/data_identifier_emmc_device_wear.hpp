#pragma once

#include "binding/core/serialization_primitives.hpp"
#include "binding/skeleton/data_identifier_interface.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quon {
namespace services {
namespace diag {
namespace d_17f4 {

// What DID 0x17F4 has of its own: the output of Read with its wire layout, and its texts.
struct Device_wear_did {
    // A fixed record of 19 bytes without length fields.
    struct Read_output {
        // The device's life time estimates (0x01: up to 10 % used ... 0x0A: up to 100 %, 0x0B: exceeded) and its
        // pre-EOL information (0x01 normal, 0x02 warning, 0x03 urgent); 0x00 when unknown.
        std::uint8_t life_time_estimate_a{unknown_byte};
        std::uint8_t life_time_estimate_b{unknown_byte};
        std::uint8_t pre_eol_info{unknown_byte};
        // KiB; all ones when unknown.
        std::uint64_t file_system_lifetime_written_kib{unknown_kib};
        std::uint64_t device_written_since_boot_kib{unknown_kib};
    };
    static constexpr std::uint8_t unknown_byte = 0x00;
    static constexpr std::uint64_t unknown_kib = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::size_t record_size = 3 + 8 + 8;
    static constexpr std::size_t read_reply_capacity = record_size;
    static constexpr const char* service_id = "quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear";
    static constexpr const char* uds_service_failed_text = "DataIdentifier_EMMCDeviceWear::UDSServiceFailed::2";

    static void serialize_read_output(const Read_output& output, std::vector<std::uint8_t>& payload)
    {
        namespace serialization = tov::com::someip::serialization;
        const auto& properties = serialization::payload_serialization_properties;
        serialization::write_integer(output.life_time_estimate_a, payload, properties);
        serialization::write_integer(output.life_time_estimate_b, payload, properties);
        serialization::write_integer(output.pre_eol_info, payload, properties);
        serialization::write_integer(output.file_system_lifetime_written_kib, payload, properties);
        serialization::write_integer(output.device_written_since_boot_kib, payload, properties);
    }

    // Throws std::invalid_argument for a payload that is not exactly one record.
    static Read_output deserialize_read_output(const std::vector<std::uint8_t>& payload)
    {
        namespace serialization = tov::com::someip::serialization;
        if (payload.size() != record_size) {
            throw std::invalid_argument("DID 0x17F4 answer is " + std::to_string(payload.size()) +
                                        " bytes long, not " + std::to_string(record_size));
        }
        const auto& properties = serialization::payload_serialization_properties;
        serialization::Payload_reader buffer(payload);
        Read_output output;
        output.life_time_estimate_a = serialization::read_integer<std::uint8_t>(buffer, properties);
        output.life_time_estimate_b = serialization::read_integer<std::uint8_t>(buffer, properties);
        output.pre_eol_info = serialization::read_integer<std::uint8_t>(buffer, properties);
        output.file_system_lifetime_written_kib = serialization::read_integer<std::uint64_t>(buffer, properties);
        output.device_written_since_boot_kib = serialization::read_integer<std::uint64_t>(buffer, properties);
        return output;
    }

    static tov::com::log::Json_text read_output_data(const Read_output& output)
    {
        return tov::com::log::Structure_fields()
            .add("uint8", std::uint64_t{output.life_time_estimate_a})
            .add("uint8", std::uint64_t{output.life_time_estimate_b})
            .add("uint8", std::uint64_t{output.pre_eol_info})
            .add("uint64", output.file_system_lifetime_written_kib)
            .add("uint64", output.device_written_since_boot_kib)
            .release();
    }
};

// DID 0x17F4: the flash device's own wear estimates and the writes to it.
using DataIdentifier_EMMCDeviceWear = Data_identifier_interface<Device_wear_did>;

}  // namespace d_17f4
}  // namespace diag
}  // namespace services
}  // namespace quon
