#include "binding/skeleton/uds_service_failed_payload.hpp"

#include "binding/core/serialization_primitives.hpp"

#include <stdexcept>

namespace tov {
namespace com {
namespace cpp_binding {

namespace serialization = someip::serialization;

namespace {
constexpr std::size_t error_length_field_size = 4;
}  // namespace

void serialize_uds_response_code(tov::dm::types::UDSResponseCodeType response_code, std::vector<std::uint8_t>& payload)
{
    const auto& properties = serialization::payload_serialization_properties;
    serialization::write_length_field(error_length_field_size, sizeof(response_code), payload, properties);
    serialization::write_integer(response_code, payload, properties);
}

tov::dm::types::UDSResponseCodeType deserialize_uds_response_code(const std::vector<std::uint8_t>& payload)
{
    const auto& properties = serialization::payload_serialization_properties;
    serialization::Payload_reader buffer(payload);
    const std::uint32_t length = serialization::read_length_field(error_length_field_size, buffer, properties);
    if (length == 0) {
        throw std::out_of_range(
            "Violation of [PRS_SOMEIP_00900]: Record length provided by sender is smaller than expected. This is "
            "possibly due to a mismatch between the data models of sender and receiver.");
    }
    const std::size_t end_position = serialization::check_end_position(buffer, length);
    const auto response_code = serialization::read_integer<tov::dm::types::UDSResponseCodeType>(buffer, properties);
    serialization::check_record_length(buffer, end_position);
    return response_code;
}

}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
