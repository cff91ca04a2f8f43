#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tov {
namespace com {
namespace someip {

constexpr std::uint16_t sd_service_id = 0xFFFF;
constexpr std::uint16_t sd_method_id = 0x8100;
constexpr std::uint16_t any_instance = 0xFFFF;
constexpr std::uint8_t any_major_version = 0xFF;
constexpr std::uint32_t any_minor_version = 0xFFFFFFFF;

namespace sd_entry_type {
constexpr std::uint8_t find_service = 0x00;
constexpr std::uint8_t offer_service = 0x01;  // a TTL of 0 makes it a StopOffer
}  // namespace sd_entry_type

namespace l4_protocol {
constexpr std::uint8_t tcp = 0x06;
constexpr std::uint8_t udp = 0x11;
}  // namespace l4_protocol

// An IPv4 endpoint as the options carry it; the address in host order.
struct Sd_endpoint {
    std::uint32_t address{0};
    std::uint16_t port{0};
    std::uint8_t protocol{l4_protocol::tcp};

    friend bool operator==(const Sd_endpoint& lhs, const Sd_endpoint& rhs)
    {
        return lhs.address == rhs.address && lhs.port == rhs.port && lhs.protocol == rhs.protocol;
    }
    friend bool operator<(const Sd_endpoint& lhs, const Sd_endpoint& rhs)
    {
        if (lhs.address != rhs.address) {
            return lhs.address < rhs.address;
        }
        if (lhs.port != rhs.port) {
            return lhs.port < rhs.port;
        }
        return lhs.protocol < rhs.protocol;
    }
};

struct Sd_service_entry {
    std::uint8_t type{sd_entry_type::find_service};
    std::uint16_t service_id{0};
    std::uint16_t instance_id{any_instance};
    std::uint8_t major_version{any_major_version};
    std::uint32_t ttl{0};  // seconds, 24 bits
    std::uint32_t minor_version{any_minor_version};
    // The TCP endpoint an offer refers to.
    bool has_endpoint{false};
    Sd_endpoint endpoint;
};

struct Sd_message {
    std::uint16_t session_id{1};
    bool reboot{false};
    bool unicast{true};
    std::vector<Sd_service_entry> entries;
    // The SD endpoint the sender names, if any. Decoded and sent for completeness: a peer is known by the
    // datagram's source, never by this option.
    bool has_sd_endpoint{false};
    Sd_endpoint sd_endpoint;
};

// One datagram: the SOME/IP header of service discovery, flags, entries and their options.
std::vector<std::uint8_t> encode_sd_message(const Sd_message& message);

// False for a datagram that is no well-formed SD message. Entries of other types
// (event groups) and entries whose option references are out of range are skipped.
bool decode_sd_message(const std::uint8_t* data, std::size_t size, Sd_message& message);

}  // namespace someip
}  // namespace com
}  // namespace tov
