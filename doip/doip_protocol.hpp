#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Values of ISO 13400-2 (Diagnostic communication over Internet Protocol) that the gateway uses.
namespace flashtally {
namespace doip {

// Generic header: protocol version, its bitwise inverse, payload type and payload length, big-endian.
constexpr std::size_t header_size = 8;
constexpr std::uint16_t standard_port = 13400;

namespace protocol_version {
constexpr std::uint8_t iso_13400_2012 = 0x02;
constexpr std::uint8_t iso_13400_2019 = 0x03;
// Allowed in vehicle identification requests only: the tester does not know the entity's version yet.
constexpr std::uint8_t unknown = 0xFF;
}  // namespace protocol_version

namespace payload_type {
constexpr std::uint16_t generic_nack = 0x0000;
constexpr std::uint16_t vehicle_identification_request = 0x0001;
constexpr std::uint16_t vehicle_identification_request_eid = 0x0002;
constexpr std::uint16_t vehicle_identification_request_vin = 0x0003;
constexpr std::uint16_t vehicle_identification_response = 0x0004;
constexpr std::uint16_t routing_activation_request = 0x0005;
constexpr std::uint16_t routing_activation_response = 0x0006;
constexpr std::uint16_t alive_check_request = 0x0007;
constexpr std::uint16_t alive_check_response = 0x0008;
constexpr std::uint16_t entity_status_request = 0x4001;
constexpr std::uint16_t entity_status_response = 0x4002;
constexpr std::uint16_t power_mode_request = 0x4003;
constexpr std::uint16_t power_mode_response = 0x4004;
constexpr std::uint16_t diagnostic_message = 0x8001;
constexpr std::uint16_t diagnostic_ack = 0x8002;
constexpr std::uint16_t diagnostic_nack = 0x8003;
}  // namespace payload_type

// Generic DoIP header negative acknowledge codes.
namespace header_nack {
constexpr std::uint8_t incorrect_pattern = 0x00;
constexpr std::uint8_t unknown_payload_type = 0x01;
constexpr std::uint8_t message_too_large = 0x02;
constexpr std::uint8_t out_of_memory = 0x03;
constexpr std::uint8_t invalid_payload_length = 0x04;
}  // namespace header_nack

// Routing activation response codes.
namespace routing_code {
constexpr std::uint8_t unknown_source_address = 0x00;
constexpr std::uint8_t all_sockets_registered = 0x01;
constexpr std::uint8_t different_source_address = 0x02;
constexpr std::uint8_t source_address_registered_elsewhere = 0x03;
constexpr std::uint8_t unsupported_activation_type = 0x06;
constexpr std::uint8_t successfully_activated = 0x10;
}  // namespace routing_code

namespace activation_type {
constexpr std::uint8_t default_type = 0x00;
}

// Diagnostic message acknowledge (0x8002) and negative acknowledge (0x8003) codes.
namespace diagnostic_code {
constexpr std::uint8_t acknowledged = 0x00;
constexpr std::uint8_t invalid_source_address = 0x02;
constexpr std::uint8_t unknown_target_address = 0x03;
constexpr std::uint8_t out_of_memory = 0x05;
}  // namespace diagnostic_code

namespace node_type {
constexpr std::uint8_t node = 0x01;
}

namespace power_mode {
constexpr std::uint8_t ready = 0x01;
}

enum class Transport { tcp, udp };

struct Doip_header {
    std::uint8_t version{0};
    std::uint8_t inverse_version{0};
    std::uint16_t payload_type{0};
    std::uint32_t payload_length{0};
};

// One received message, header and payload.
struct Doip_message {
    Doip_header header;
    std::vector<std::uint8_t> payload;
};

// What the generic header handling decides about a received header.
struct Header_check {
    enum class Action {
        accept,   // read the payload and handle the message
        discard,  // negative acknowledge, skip the payload, go on with the next message
        close,    // negative acknowledge, then close the connection
    };
    Action action{Action::accept};
    std::uint8_t nack_code{0};
    Doip_header header;
};

struct Routing_activation_request {
    std::uint16_t source_address{0};
    std::uint8_t activation_type{0};
};

struct Diagnostic_message {
    std::uint16_t source_address{0};
    std::uint16_t target_address{0};
    std::vector<std::uint8_t> user_data;
};

constexpr std::size_t vin_size = 17;
constexpr std::size_t entity_id_size = 6;
using Vin = std::array<std::uint8_t, vin_size>;
using Entity_id = std::array<std::uint8_t, entity_id_size>;

// What the vehicle identification response tells about the gateway.
struct Vehicle_identity {
    Vin vin{};
    std::uint16_t logical_address{0};
    Entity_id eid{};
    Entity_id gid{};
};

struct Entity_status {
    std::uint8_t max_sockets{0};
    std::uint8_t open_sockets{0};
    std::uint32_t max_data_size{0};
};

}  // namespace doip
}  // namespace flashtally
