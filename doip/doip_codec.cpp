#include "doip/doip_codec.hpp"

#include <stdexcept>

namespace flashtally {
namespace doip {

namespace {

// Payload lengths the gateway accepts per payload type; max_length 0 stands for "no upper bound but the size limit".
struct Length_rule {
    std::uint16_t payload_type;
    std::uint32_t min_length;
    std::uint32_t max_length;
    // Routing activation requests come with or without their 4 OEM-specific bytes, nothing in between.
    bool two_lengths_only;
};

constexpr std::uint32_t unbounded = 0;
constexpr std::size_t routing_activation_short = 7;
constexpr std::size_t routing_activation_long = 11;
constexpr std::size_t diagnostic_message_min = 5;

constexpr Length_rule tcp_rules[] = {
    {payload_type::generic_nack, 1, 1, false},
    {payload_type::routing_activation_request, routing_activation_short, routing_activation_long, true},
    {payload_type::alive_check_request, 0, 0, false},
    {payload_type::alive_check_response, 2, 2, false},
    {payload_type::diagnostic_message, diagnostic_message_min, unbounded, false},
};

constexpr Length_rule udp_rules[] = {
    {payload_type::generic_nack, 1, 1, false},
    {payload_type::vehicle_identification_request, 0, 0, false},
    {payload_type::vehicle_identification_request_eid, entity_id_size, entity_id_size, false},
    {payload_type::vehicle_identification_request_vin, vin_size, vin_size, false},
    {payload_type::entity_status_request, 0, 0, false},
    {payload_type::power_mode_request, 0, 0, false},
};

template <std::size_t n>
const Length_rule* find_rule(const Length_rule (&rules)[n], std::uint16_t type)
{
    for (const Length_rule& rule : rules) {
        if (rule.payload_type == type) {
            return &rule;
        }
    }
    return nullptr;
}

bool is_vehicle_identification_request(std::uint16_t type)
{
    return type == payload_type::vehicle_identification_request ||
           type == payload_type::vehicle_identification_request_eid ||
           type == payload_type::vehicle_identification_request_vin;
}

bool pattern_valid(const Doip_header& header, Transport transport)
{
    const auto inverse = static_cast<std::uint8_t>(~header.version);
    if (header.inverse_version != inverse) {
        return false;
    }
    if (header.version == protocol_version::iso_13400_2012 || header.version == protocol_version::iso_13400_2019) {
        return true;
    }
    return header.version == protocol_version::unknown && transport == Transport::udp &&
           is_vehicle_identification_request(header.payload_type);
}

bool length_fits(const Length_rule& rule, std::uint32_t length)
{
    if (rule.two_lengths_only) {
        return length == rule.min_length || length == rule.max_length;
    }
    return length >= rule.min_length && (rule.max_length == unbounded || length <= rule.max_length);
}

std::uint16_t read_u16(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>((static_cast<unsigned>(bytes[0]) << 8U) | bytes[1]);
}

void append_u16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8U));
    out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>((value >> static_cast<unsigned>(shift)) & 0xFFU));
    }
}

// A frame with room for its payload; the payload length is set by finish().
std::vector<std::uint8_t> start_frame(std::uint8_t version, std::uint16_t type, std::size_t payload_size)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(header_size + payload_size);
    frame.push_back(version);
    frame.push_back(static_cast<std::uint8_t>(~version));
    append_u16(frame, type);
    append_u32(frame, 0);
    return frame;
}

std::vector<std::uint8_t> finish(std::vector<std::uint8_t> frame)
{
    const auto length = static_cast<std::uint32_t>(frame.size() - header_size);
    for (std::size_t i = 0; i < 4; ++i) {
        frame[4 + i] = static_cast<std::uint8_t>((length >> (24U - 8U * i)) & 0xFFU);
    }
    return frame;
}

void require_length(const std::vector<std::uint8_t>& payload, std::size_t min_length, const char* what)
{
    if (payload.size() < min_length) {
        throw std::invalid_argument(std::string(what) + " payload of " + std::to_string(payload.size()) +
                                    " bytes is too short");
    }
}

}  // namespace

Doip_codec::Doip_codec(std::size_t max_payload_size) : max_payload_size_(max_payload_size) {}

Header_check Doip_codec::check_header(const std::uint8_t* header, Transport transport) const
{
    Header_check check;
    check.header.version = header[0];
    check.header.inverse_version = header[1];
    check.header.payload_type = read_u16(header + 2);
    check.header.payload_length = (static_cast<std::uint32_t>(header[4]) << 24U) |
                                  (static_cast<std::uint32_t>(header[5]) << 16U) |
                                  (static_cast<std::uint32_t>(header[6]) << 8U) | header[7];
    const auto reject = [&check](Header_check::Action action, std::uint8_t code) {
        check.action = action;
        check.nack_code = code;
        return check;
    };
    if (!pattern_valid(check.header, transport)) {
        return reject(Header_check::Action::close, header_nack::incorrect_pattern);
    }
    const Length_rule* rule = transport == Transport::tcp ? find_rule(tcp_rules, check.header.payload_type)
                                                          : find_rule(udp_rules, check.header.payload_type);
    if (rule == nullptr) {
        return reject(Header_check::Action::discard, header_nack::unknown_payload_type);
    }
    if (check.header.payload_length > max_payload_size_) {
        return reject(Header_check::Action::discard, header_nack::message_too_large);
    }
    if (!length_fits(*rule, check.header.payload_length)) {
        return reject(Header_check::Action::close, header_nack::invalid_payload_length);
    }
    return check;
}

Doip_codec_if::Datagram Doip_codec::decode_datagram(const std::uint8_t* data, std::size_t size) const
{
    Datagram datagram;
    if (size < header_size) {
        return datagram;
    }
    datagram.has_header = true;
    datagram.check = check_header(data, Transport::udp);
    if (datagram.check.action != Header_check::Action::accept) {
        return datagram;
    }
    if (size - header_size != datagram.check.header.payload_length) {
        datagram.check.action = Header_check::Action::close;
        datagram.check.nack_code = header_nack::invalid_payload_length;
        return datagram;
    }
    datagram.message.header = datagram.check.header;
    datagram.message.payload.assign(data + header_size, data + size);
    return datagram;
}

Routing_activation_request Doip_codec::decode_routing_activation(const std::vector<std::uint8_t>& payload) const
{
    require_length(payload, routing_activation_short, "routing activation request");
    Routing_activation_request request;
    request.source_address = read_u16(payload.data());
    request.activation_type = payload[2];
    return request;
}

Diagnostic_message Doip_codec::decode_diagnostic_message(const std::vector<std::uint8_t>& payload) const
{
    require_length(payload, diagnostic_message_min, "diagnostic message");
    Diagnostic_message message;
    message.source_address = read_u16(payload.data());
    message.target_address = read_u16(payload.data() + 2);
    message.user_data.assign(payload.begin() + 4, payload.end());
    return message;
}

std::uint16_t Doip_codec::decode_alive_check_response(const std::vector<std::uint8_t>& payload) const
{
    require_length(payload, 2, "alive check response");
    return read_u16(payload.data());
}

std::vector<std::uint8_t> Doip_codec::generic_nack(std::uint8_t version, std::uint8_t code) const
{
    auto frame = start_frame(version, payload_type::generic_nack, 1);
    frame.push_back(code);
    return finish(std::move(frame));
}

std::vector<std::uint8_t> Doip_codec::routing_activation_response(std::uint8_t version, std::uint16_t tester,
                                                                  std::uint16_t entity, std::uint8_t code) const
{
    auto frame = start_frame(version, payload_type::routing_activation_response, 9);
    append_u16(frame, tester);
    append_u16(frame, entity);
    frame.push_back(code);
    append_u32(frame, 0);  // reserved by the standard
    return finish(std::move(frame));
}

std::vector<std::uint8_t> Doip_codec::diagnostic_message(std::uint8_t version, std::uint16_t source,
                                                         std::uint16_t target,
                                                         const std::vector<std::uint8_t>& user_data) const
{
    auto frame = start_frame(version, payload_type::diagnostic_message, 4 + user_data.size());
    append_u16(frame, source);
    append_u16(frame, target);
    frame.insert(frame.end(), user_data.begin(), user_data.end());
    return finish(std::move(frame));
}

std::vector<std::uint8_t> Doip_codec::diagnostic_ack(std::uint8_t version, std::uint16_t source,
                                                     std::uint16_t target, std::uint8_t code) const
{
    const std::uint16_t type =
        code == diagnostic_code::acknowledged ? payload_type::diagnostic_ack : payload_type::diagnostic_nack;
    auto frame = start_frame(version, type, 5);
    append_u16(frame, source);
    append_u16(frame, target);
    frame.push_back(code);
    return finish(std::move(frame));
}

std::vector<std::uint8_t> Doip_codec::alive_check_request(std::uint8_t version) const
{
    return finish(start_frame(version, payload_type::alive_check_request, 0));
}

std::vector<std::uint8_t> Doip_codec::alive_check_response(std::uint8_t version, std::uint16_t source) const
{
    auto frame = start_frame(version, payload_type::alive_check_response, 2);
    append_u16(frame, source);
    return finish(std::move(frame));
}

std::vector<std::uint8_t> Doip_codec::vehicle_identification_response(std::uint8_t version,
                                                                      const Vehicle_identity& identity) const
{
    constexpr std::uint8_t no_further_action = 0x00;
    auto frame = start_frame(version, payload_type::vehicle_identification_response, 32);
    frame.insert(frame.end(), identity.vin.begin(), identity.vin.end());
    append_u16(frame, identity.logical_address);
    frame.insert(frame.end(), identity.eid.begin(), identity.eid.end());
    frame.insert(frame.end(), identity.gid.begin(), identity.gid.end());
    frame.push_back(no_further_action);
    return finish(std::move(frame));
}

std::vector<std::uint8_t> Doip_codec::entity_status_response(std::uint8_t version, const Entity_status& status) const
{
    auto frame = start_frame(version, payload_type::entity_status_response, 7);
    frame.push_back(node_type::node);
    frame.push_back(status.max_sockets);
    frame.push_back(status.open_sockets);
    append_u32(frame, status.max_data_size);
    return finish(std::move(frame));
}

std::vector<std::uint8_t> Doip_codec::power_mode_response(std::uint8_t version, std::uint8_t mode) const
{
    auto frame = start_frame(version, payload_type::power_mode_response, 1);
    frame.push_back(mode);
    return finish(std::move(frame));
}

}  // namespace doip
}  // namespace flashtally
