#include "platform/com/src/someip_message.hpp"

namespace tov {
namespace com {
namespace someip {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put_u16(out, static_cast<std::uint16_t>(value >> 16));
    put_u16(out, static_cast<std::uint16_t>(value));
}

std::uint16_t get_u16(const std::uint8_t* in) noexcept
{
    return static_cast<std::uint16_t>((static_cast<std::uint32_t>(in[0]) << 8) | in[1]);
}

std::uint32_t get_u32(const std::uint8_t* in) noexcept
{
    return (static_cast<std::uint32_t>(get_u16(in)) << 16) | get_u16(in + 2);
}

Header decode_header(const std::uint8_t* in) noexcept
{
    Header header;
    header.service_id = get_u16(in);
    header.method_id = get_u16(in + 2);
    header.length = get_u32(in + 4);
    header.client_id = get_u16(in + 8);
    header.session_id = get_u16(in + 10);
    header.protocol_version = in[12];
    header.interface_version = in[13];
    header.message_type = in[14];
    header.return_code = in[15];
    return header;
}

std::vector<std::uint8_t> encode_message(Header header, const std::uint8_t* payload, std::size_t payload_size)
{
    std::vector<std::uint8_t> out;
    out.reserve(header_size + payload_size);
    put_u16(out, header.service_id);
    put_u16(out, header.method_id);
    put_u32(out, static_cast<std::uint32_t>(payload_size + length_overhead));
    put_u16(out, header.client_id);
    put_u16(out, header.session_id);
    out.push_back(header.protocol_version);
    out.push_back(header.interface_version);
    out.push_back(header.message_type);
    out.push_back(header.return_code);
    if (payload_size != 0U) {
        out.insert(out.end(), payload, payload + payload_size);
    }
    return out;
}

bool length_acceptable(const Header& header, std::size_t max_payload) noexcept
{
    return header.length >= length_overhead && header.payload_size() <= max_payload;
}

Wire_reply wire_reply_for(std::uint8_t binding_result) noexcept
{
    if (binding_result == binding_code::success) {
        return {message_type::response, return_code::e_ok};
    }
    if (binding_result == binding_code::undecodable_request) {
        return {message_type::error, return_code::e_malformed_message};
    }
    if (binding_result <= binding_code::application_error_max) {
        return {message_type::error, static_cast<std::uint8_t>(return_code::application_error_base + binding_result)};
    }
    return {message_type::error, return_code::e_not_ok};
}

std::uint8_t binding_code_for(std::uint8_t type, std::uint8_t code) noexcept
{
    if (type == message_type::response && code == return_code::e_ok) {
        return binding_code::success;
    }
    if (type != message_type::response && type != message_type::error) {
        return binding_code::not_ok;
    }
    switch (code) {
    case return_code::e_ok:
        // An ERROR that claims success is no success.
        return binding_code::not_ok;
    case return_code::e_unknown_service:
    case return_code::e_unknown_method:
        return binding_code::unknown_service_or_method;
    case return_code::e_not_ready:
    case return_code::e_not_reachable:
        return binding_code::not_available;
    case return_code::e_timeout:
        return binding_code::timeout;
    default:
        break;
    }
    if (code > return_code::application_error_base && code <= return_code::application_error_last) {
        return static_cast<std::uint8_t>(code - return_code::application_error_base);
    }
    return binding_code::not_ok;
}

}  // namespace someip
}  // namespace com
}  // namespace tov
