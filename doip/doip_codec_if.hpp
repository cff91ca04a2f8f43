#pragma once

#include "doip/doip_protocol.hpp"

#include <cstdint>
#include <vector>

namespace flashtally {
namespace doip {

// The DoIP frame codec: the generic header handling, the payloads the gateway receives and the frames it sends.
class Doip_codec_if {
public:
    virtual ~Doip_codec_if() = default;

    // Checks the header_size bytes of a generic header in the standard's order: pattern, payload type known on the
    // transport, payload size, payload length for the type.
    virtual Header_check check_header(const std::uint8_t* header, Transport transport) const = 0;

    // A whole UDP datagram: the header check, and a payload length that must match the datagram. A datagram
    // shorter than a header yields nothing and is dropped.
    struct Datagram {
        bool has_header{false};
        Header_check check;
        Doip_message message;
    };
    virtual Datagram decode_datagram(const std::uint8_t* data, std::size_t size) const = 0;

    // Payloads of messages whose header was accepted; each throws std::invalid_argument on a length the header
    // check would not have accepted.
    virtual Routing_activation_request decode_routing_activation(const std::vector<std::uint8_t>& payload) const = 0;
    virtual Diagnostic_message decode_diagnostic_message(const std::vector<std::uint8_t>& payload) const = 0;
    virtual std::uint16_t decode_alive_check_response(const std::vector<std::uint8_t>& payload) const = 0;

    // Frames the gateway sends, in the protocol version of the peer.
    virtual std::vector<std::uint8_t> generic_nack(std::uint8_t version, std::uint8_t code) const = 0;
    virtual std::vector<std::uint8_t> routing_activation_response(std::uint8_t version, std::uint16_t tester,
                                                                  std::uint16_t entity, std::uint8_t code) const = 0;
    virtual std::vector<std::uint8_t> diagnostic_message(std::uint8_t version, std::uint16_t source,
                                                         std::uint16_t target,
                                                         const std::vector<std::uint8_t>& user_data) const = 0;
    // 0x8002 for diagnostic_code::acknowledged, else 0x8003 with the code.
    virtual std::vector<std::uint8_t> diagnostic_ack(std::uint8_t version, std::uint16_t source, std::uint16_t target,
                                                     std::uint8_t code) const = 0;
    virtual std::vector<std::uint8_t> alive_check_request(std::uint8_t version) const = 0;
    virtual std::vector<std::uint8_t> alive_check_response(std::uint8_t version, std::uint16_t source) const = 0;
    virtual std::vector<std::uint8_t> vehicle_identification_response(std::uint8_t version,
                                                                      const Vehicle_identity& identity) const = 0;
    virtual std::vector<std::uint8_t> entity_status_response(std::uint8_t version,
                                                             const Entity_status& status) const = 0;
    virtual std::vector<std::uint8_t> power_mode_response(std::uint8_t version, std::uint8_t mode) const = 0;
};

}  // namespace doip
}  // namespace flashtally
