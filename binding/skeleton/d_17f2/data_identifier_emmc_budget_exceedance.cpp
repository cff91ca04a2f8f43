#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance.hpp"

#include "binding/core/serialization_primitives.hpp"
#include "binding/skeleton/uds_service_failed_payload.hpp"

namespace quon {
namespace services {
namespace diag {
namespace d_17f2 {

namespace serialization = tov::com::someip::serialization;

DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed::UDSServiceFailed(
    tov::dm::types::UDSResponseCodeType response_code)
    : response_code(response_code)
{
}

DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed::UDSServiceFailed(const std::vector<std::uint8_t>& payload)
    : response_code(tov::com::cpp_binding::deserialize_uds_response_code(payload))
{
}

const char* DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed::what() const noexcept
{
    return "DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed::2";
}

std::uint8_t DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed::error_code() const noexcept { return code; }

void DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed::serialize_payload(
    const zel::com::runtime::Serialized_payload& payload) const
{
    tov::com::cpp_binding::serialize_uds_response_code(response_code, *payload);
}

DataIdentifier_EMMCBudgetExceedance::Cancel::Arguments
DataIdentifier_EMMCBudgetExceedance::Cancel::deserialize_arguments(const std::vector<std::uint8_t>& payload)
{
    return tov::com::cpp_binding::deserialize_string_map(payload);
}

std::exception_ptr DataIdentifier_EMMCBudgetExceedance::Cancel::GetApplicationErrorExceptionPtr(
    std::uint8_t /*code*/, const std::vector<std::uint8_t>& /*payload*/)
{
    return {};
}

DataIdentifier_EMMCBudgetExceedance::Read::Arguments DataIdentifier_EMMCBudgetExceedance::Read::deserialize_arguments(
    const std::vector<std::uint8_t>& payload)
{
    return tov::com::cpp_binding::deserialize_string_map(payload);
}

void DataIdentifier_EMMCBudgetExceedance::Read::serialize_output(const Output& output,
                                                                 std::vector<std::uint8_t>& payload)
{
    serialization::write_integer(output.budget_exceeded, payload, serialization::payload_serialization_properties);
}

DataIdentifier_EMMCBudgetExceedance::Read::Output DataIdentifier_EMMCBudgetExceedance::Read::deserialize_output(
    const std::vector<std::uint8_t>& payload)
{
    serialization::Payload_reader buffer(payload);
    Output output;
    output.budget_exceeded =
        serialization::read_integer<std::uint8_t>(buffer, serialization::payload_serialization_properties);
    return output;
}

nlohmann::json DataIdentifier_EMMCBudgetExceedance::Read::output_data(const Output& output)
{
    return nlohmann::json{{"1_uint8", output.budget_exceeded}};
}

std::exception_ptr DataIdentifier_EMMCBudgetExceedance::Read::GetApplicationErrorExceptionPtr(
    std::uint8_t code, const std::vector<std::uint8_t>& payload)
{
    if (code == UDSServiceFailed::code) {
        return std::make_exception_ptr(UDSServiceFailed(payload));
    }
    return {};
}

}  // namespace d_17f2
}  // namespace diag
}  // namespace services
}  // namespace quon
