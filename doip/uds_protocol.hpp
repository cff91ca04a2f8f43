#pragma once

#include <cstdint>

// Values of ISO 14229-1 (Unified diagnostic services) that the gateway uses.
namespace flashtally {
namespace doip {
namespace uds {

namespace service {
constexpr std::uint8_t diagnostic_session_control = 0x10;
constexpr std::uint8_t read_data_by_identifier = 0x22;
constexpr std::uint8_t tester_present = 0x3E;
constexpr std::uint8_t negative_response = 0x7F;
// A positive response carries the request's service id plus this.
constexpr std::uint8_t positive_response_offset = 0x40;
}  // namespace service

// Negative response codes.
namespace nrc {
constexpr std::uint8_t service_not_supported = 0x11;
constexpr std::uint8_t sub_function_not_supported = 0x12;
constexpr std::uint8_t incorrect_message_length = 0x13;
constexpr std::uint8_t conditions_not_correct = 0x22;
constexpr std::uint8_t request_out_of_range = 0x31;
constexpr std::uint8_t response_pending = 0x78;
}  // namespace nrc

constexpr std::uint8_t suppress_positive_response = 0x80;
constexpr std::uint8_t default_session = 0x01;
constexpr std::uint8_t zero_sub_function = 0x00;

}  // namespace uds
}  // namespace doip
}  // namespace flashtally
