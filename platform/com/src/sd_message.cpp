#include "platform/com/src/sd_message.hpp"

#include "platform/com/src/someip_message.hpp"

namespace tov {
namespace com {
namespace someip {
namespace {

constexpr std::uint8_t reboot_flag = 0x80;
constexpr std::uint8_t unicast_flag = 0x40;
constexpr std::size_t entry_size = 16;
constexpr std::uint8_t ipv4_endpoint_option = 0x04;
constexpr std::uint8_t ipv4_sd_endpoint_option = 0x24;
constexpr std::uint16_t ipv4_option_length = 0x0009;

void put_ipv4_option(std::vector<std::uint8_t>& out, std::uint8_t type, const Sd_endpoint& endpoint)
{
    put_u16(out, ipv4_option_length);
    out.push_back(type);
    out.push_back(0x00);  // discardable flag and reserved bits
    put_u32(out, endpoint.address);
    out.push_back(0x00);
    out.push_back(endpoint.protocol);
    put_u16(out, endpoint.port);
}

}  // namespace

std::vector<std::uint8_t> encode_sd_message(const Sd_message& message)
{
    std::vector<std::uint8_t> options;
    std::vector<std::uint8_t> entries;
    std::size_t option_count = 0;
    if (message.has_sd_endpoint) {
        put_ipv4_option(options, ipv4_sd_endpoint_option, message.sd_endpoint);
        ++option_count;
    }
    for (const Sd_service_entry& entry : message.entries) {
        entries.push_back(entry.type);
        if (entry.has_endpoint) {
            entries.push_back(static_cast<std::uint8_t>(option_count));
            entries.push_back(0x00);
            entries.push_back(0x10);  // one option in the first run, none in the second
            put_ipv4_option(options, ipv4_endpoint_option, entry.endpoint);
            ++option_count;
        } else {
            entries.push_back(0x00);
            entries.push_back(0x00);
            entries.push_back(0x00);
        }
        put_u16(entries, entry.service_id);
        put_u16(entries, entry.instance_id);
        entries.push_back(entry.major_version);
        entries.push_back(static_cast<std::uint8_t>(entry.ttl >> 16));
        entries.push_back(static_cast<std::uint8_t>(entry.ttl >> 8));
        entries.push_back(static_cast<std::uint8_t>(entry.ttl));
        put_u32(entries, entry.minor_version);
    }

    std::vector<std::uint8_t> body;
    body.reserve(12 + entries.size() + options.size());
    body.push_back(static_cast<std::uint8_t>((message.reboot ? reboot_flag : 0U) | (message.unicast ? unicast_flag : 0U)));
    body.push_back(0x00);
    body.push_back(0x00);
    body.push_back(0x00);
    put_u32(body, static_cast<std::uint32_t>(entries.size()));
    body.insert(body.end(), entries.begin(), entries.end());
    put_u32(body, static_cast<std::uint32_t>(options.size()));
    body.insert(body.end(), options.begin(), options.end());

    Header header;
    header.service_id = sd_service_id;
    header.method_id = sd_method_id;
    header.client_id = 0x0000;
    header.session_id = message.session_id;
    header.interface_version = 0x01;
    header.message_type = message_type::notification;
    header.return_code = return_code::e_ok;
    return encode_message(header, body.data(), body.size());
}

bool decode_sd_message(const std::uint8_t* data, std::size_t size, Sd_message& message)
{
    if (size < header_size + 12) {
        return false;
    }
    const Header header = decode_header(data);
    if (header.service_id != sd_service_id || header.method_id != sd_method_id ||
        header.protocol_version != someip::protocol_version || header.message_type != message_type::notification ||
        header.length < length_overhead || header.payload_size() != size - header_size) {
        return false;
    }
    const std::uint8_t* body = data + header_size;
    const std::size_t body_size = size - header_size;

    message = Sd_message{};
    message.session_id = header.session_id;
    message.reboot = (body[0] & reboot_flag) != 0U;
    message.unicast = (body[0] & unicast_flag) != 0U;

    const std::uint32_t entries_length = get_u32(body + 4);
    if (entries_length % entry_size != 0U || entries_length > body_size - 12) {
        return false;
    }
    const std::uint8_t* entries = body + 8;
    const std::size_t options_at = 8 + entries_length;
    const std::uint32_t options_length = get_u32(body + options_at);
    if (options_length != body_size - options_at - 4) {
        return false;
    }

    // Options first: entries refer to them by index.
    struct Option {
        std::uint8_t type;
        Sd_endpoint endpoint;
        bool is_ipv4;
    };
    std::vector<Option> options;
    const std::uint8_t* option = body + options_at + 4;
    std::size_t remaining = options_length;
    while (remaining != 0U) {
        if (remaining < 3) {
            return false;
        }
        const std::uint16_t length = get_u16(option);
        if (length == 0U || static_cast<std::size_t>(length) + 3U > remaining) {
            return false;
        }
        Option parsed{option[2], Sd_endpoint{}, false};
        if ((parsed.type == ipv4_endpoint_option || parsed.type == ipv4_sd_endpoint_option) &&
            length == ipv4_option_length) {
            parsed.is_ipv4 = true;
            parsed.endpoint.address = get_u32(option + 4);
            parsed.endpoint.protocol = option[9];
            parsed.endpoint.port = get_u16(option + 10);
        }
        options.push_back(parsed);
        option += length + 3U;
        remaining -= length + 3U;
    }
    if (!options.empty() && options.front().is_ipv4 && options.front().type == ipv4_sd_endpoint_option) {
        message.has_sd_endpoint = true;
        message.sd_endpoint = options.front().endpoint;
    }

    for (std::size_t at = 0; at < entries_length; at += entry_size) {
        const std::uint8_t* raw = entries + at;
        const std::uint8_t type = raw[0];
        if (type != sd_entry_type::find_service && type != sd_entry_type::offer_service) {
            continue;
        }
        const std::size_t first_index = raw[1];
        const std::size_t second_index = raw[2];
        const std::size_t first_count = raw[3] >> 4;
        const std::size_t second_count = raw[3] & 0x0FU;
        if ((first_count != 0U && first_index + first_count > options.size()) ||
            (second_count != 0U && second_index + second_count > options.size())) {
            continue;
        }
        Sd_service_entry entry;
        entry.type = type;
        entry.service_id = get_u16(raw + 4);
        entry.instance_id = get_u16(raw + 6);
        entry.major_version = raw[8];
        entry.ttl = (static_cast<std::uint32_t>(raw[9]) << 16) | (static_cast<std::uint32_t>(raw[10]) << 8) | raw[11];
        entry.minor_version = get_u32(raw + 12);
        const auto take_endpoint = [&](std::size_t index, std::size_t count) {
            for (std::size_t i = index; i < index + count; ++i) {
                const Option& referenced = options[i];
                if (!entry.has_endpoint && referenced.is_ipv4 && referenced.type == ipv4_endpoint_option &&
                    referenced.endpoint.protocol == l4_protocol::tcp) {
                    entry.has_endpoint = true;
                    entry.endpoint = referenced.endpoint;
                }
            }
        };
        take_endpoint(first_index, first_count);
        take_endpoint(second_index, second_count);
        message.entries.push_back(entry);
    }
    return true;
}

}  // namespace someip
}  // namespace com
}  // namespace tov
