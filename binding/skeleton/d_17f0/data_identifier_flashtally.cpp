#include "binding/skeleton/d_17f0/data_identifier_flashtally.hpp"

#include "binding/core/serialization_primitives.hpp"
#include "binding/skeleton/uds_service_failed_payload.hpp"

namespace quon {
namespace services {
namespace diag {
namespace d_17f0 {

namespace serialization = tov::com::someip::serialization;

DataIdentifier_FlashTally::UDSServiceFailed::UDSServiceFailed(tov::dm::types::UDSResponseCodeType response_code)
    : response_code(response_code)
{
}

DataIdentifier_FlashTally::UDSServiceFailed::UDSServiceFailed(const std::vector<std::uint8_t>& payload)
    : response_code(tov::com::cpp_binding::deserialize_uds_response_code(payload))
{
}

const char* DataIdentifier_FlashTally::UDSServiceFailed::what() const noexcept
{
    return "DataIdentifier_FlashTally::UDSServiceFailed::2";
}

std::uint8_t DataIdentifier_FlashTally::UDSServiceFailed::error_code() const noexcept { return code; }

void DataIdentifier_FlashTally::UDSServiceFailed::serialize_payload(
    const zel::com::runtime::Serialized_payload& payload) const
{
    tov::com::cpp_binding::serialize_uds_response_code(response_code, *payload);
}

DataIdentifier_FlashTally::Cancel::Arguments DataIdentifier_FlashTally::Cancel::deserialize_arguments(
    const std::vector<std::uint8_t>& payload)
{
    return tov::com::cpp_binding::deserialize_string_map(payload);
}

std::exception_ptr DataIdentifier_FlashTally::Cancel::GetApplicationErrorExceptionPtr(
    std::uint8_t /*code*/, const std::vector<std::uint8_t>& /*payload*/)
{
    return {};
}

DataIdentifier_FlashTally::Read::Arguments DataIdentifier_FlashTally::Read::deserialize_arguments(
    const std::vector<std::uint8_t>& payload)
{
    return tov::com::cpp_binding::deserialize_string_map(payload);
}

void DataIdentifier_FlashTally::Read::serialize_output(const Output& output, std::vector<std::uint8_t>& payload)
{
    const auto& properties = serialization::payload_serialization_properties;
    serialization::write_vector(output.entry_count, payload, properties);
    serialization::write_vector(output.entries, payload, properties);
}

DataIdentifier_FlashTally::Read::Output DataIdentifier_FlashTally::Read::deserialize_output(
    const std::vector<std::uint8_t>& payload)
{
    const auto& properties = serialization::payload_serialization_properties;
    serialization::Payload_reader buffer(payload);
    Output output;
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

nlohmann::json DataIdentifier_FlashTally::Read::output_data(const Output& output)
{
    return nlohmann::json{{"1_array", output.entry_count}, {"2_vector", output.entries}};
}

std::exception_ptr DataIdentifier_FlashTally::Read::GetApplicationErrorExceptionPtr(
    std::uint8_t code, const std::vector<std::uint8_t>& payload)
{
    if (code == UDSServiceFailed::code) {
        return std::make_exception_ptr(UDSServiceFailed(payload));
    }
    return {};
}

}  // namespace d_17f0
}  // namespace diag
}  // namespace services
}  // namespace quon
