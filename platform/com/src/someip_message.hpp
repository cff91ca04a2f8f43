#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tov {
namespace com {
namespace someip {

constexpr std::size_t header_size = 16;
// Bytes the length field counts besides the payload: request id and the four one-byte fields.
constexpr std::uint32_t length_overhead = 8;
constexpr std::uint8_t protocol_version = 0x01;

namespace message_type {
constexpr std::uint8_t request = 0x00;
constexpr std::uint8_t request_no_return = 0x01;
constexpr std::uint8_t notification = 0x02;
constexpr std::uint8_t tp_request = 0x20;
constexpr std::uint8_t response = 0x80;
constexpr std::uint8_t error = 0x81;
}  // namespace message_type

namespace return_code {
constexpr std::uint8_t e_ok = 0x00;
constexpr std::uint8_t e_not_ok = 0x01;
constexpr std::uint8_t e_unknown_service = 0x02;
constexpr std::uint8_t e_unknown_method = 0x03;
constexpr std::uint8_t e_not_ready = 0x04;
constexpr std::uint8_t e_not_reachable = 0x05;
constexpr std::uint8_t e_timeout = 0x06;
constexpr std::uint8_t e_wrong_protocol_version = 0x07;
constexpr std::uint8_t e_wrong_interface_version = 0x08;
constexpr std::uint8_t e_malformed_message = 0x09;
constexpr std::uint8_t e_wrong_message_type = 0x0A;
// Service- and method-specific errors: 0x20 + application error code, up to 0x5E.
constexpr std::uint8_t application_error_base = 0x20;
constexpr std::uint8_t application_error_last = 0x5E;
}  // namespace return_code

// Codes between the binding and the runtime.
namespace binding_code {
constexpr std::uint8_t success = 0x00;
constexpr std::uint8_t undecodable_request = 0x80;
constexpr std::uint8_t not_ok = 0x81;
constexpr std::uint8_t unknown_service_or_method = 0x82;
constexpr std::uint8_t timeout = 0x86;
constexpr std::uint8_t not_available = 0xFF;
// Largest application error code that fits the return-code range.
constexpr std::uint8_t application_error_max = return_code::application_error_last - return_code::application_error_base;
}  // namespace binding_code

struct Header {
    std::uint16_t service_id{0};
    std::uint16_t method_id{0};
    std::uint32_t length{length_overhead};
    std::uint16_t client_id{0};
    std::uint16_t session_id{0};
    std::uint8_t protocol_version{someip::protocol_version};
    std::uint8_t interface_version{0};
    std::uint8_t message_type{0};
    std::uint8_t return_code{0};

    std::size_t payload_size() const noexcept { return length - length_overhead; }
};

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value);
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value);
std::uint16_t get_u16(const std::uint8_t* in) noexcept;
std::uint32_t get_u32(const std::uint8_t* in) noexcept;

// in points at header_size bytes.
Header decode_header(const std::uint8_t* in) noexcept;

// The whole message; the length field is set from the payload.
std::vector<std::uint8_t> encode_message(Header header, const std::uint8_t* payload, std::size_t payload_size);

// A header is trusted only with a length of at least 8 and a payload within the limit.
bool length_acceptable(const Header& header, std::size_t max_payload) noexcept;

// The reply the binding's result code becomes on the wire.
struct Wire_reply {
    std::uint8_t message_type;
    std::uint8_t return_code;
};
Wire_reply wire_reply_for(std::uint8_t binding_result) noexcept;

// The code a proxy's response handler gets for a received answer.
std::uint8_t binding_code_for(std::uint8_t message_type, std::uint8_t return_code) noexcept;

}  // namespace someip
}  // namespace com
}  // namespace tov
