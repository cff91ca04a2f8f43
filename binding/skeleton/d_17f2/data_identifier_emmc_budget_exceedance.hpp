#pragma once

#include "binding/core/serialization_primitives.hpp"
#include "binding/skeleton/data_identifier_interface.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quon {
namespace services {
namespace diag {
namespace d_17f2 {

// What DID 0x17F2 has of its own: the output of Read with its wire layout, and its texts.
struct Budget_exceedance_did {
    // One flag byte without a length field.
    struct Read_output {
        std::uint8_t budget_exceeded{0};
    };
    static constexpr std::size_t read_reply_capacity = 1;
    static constexpr const char* service_id = "quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance";
    static constexpr const char* uds_service_failed_text = "DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed::2";

    static void serialize_read_output(const Read_output& output, std::vector<std::uint8_t>& payload)
    {
        namespace serialization = tov::com::someip::serialization;
        serialization::write_integer(output.budget_exceeded, payload, serialization::payload_serialization_properties);
    }

    static Read_output deserialize_read_output(const std::vector<std::uint8_t>& payload)
    {
        namespace serialization = tov::com::someip::serialization;
        serialization::Payload_reader buffer(payload);
        Read_output output;
        output.budget_exceeded =
            serialization::read_integer<std::uint8_t>(buffer, serialization::payload_serialization_properties);
        return output;
    }

    static tov::com::log::Json_text read_output_data(const Read_output& output)
    {
        return tov::com::log::Structure_fields().add("uint8", std::uint64_t{output.budget_exceeded}).release();
    }
};

// DID 0x17F2: whether some application has written more than its accumulated soft budget.
using DataIdentifier_EMMCBudgetExceedance = Data_identifier_interface<Budget_exceedance_did>;

}  // namespace d_17f2
}  // namespace diag
}  // namespace services
}  // namespace quon
