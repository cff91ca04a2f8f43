#pragma once

#include "doip/doip_codec_if.hpp"

#include <cstddef>

namespace flashtally {
namespace doip {

class Doip_codec final : public Doip_codec_if {
public:
    // Payloads above max_payload_size are refused as too large (and skipped, not buffered).
    explicit Doip_codec(std::size_t max_payload_size);

    Header_check check_header(const std::uint8_t* header, Transport transport) const override;
    Datagram decode_datagram(const std::uint8_t* data, std::size_t size) const override;

    Routing_activation_request decode_routing_activation(const std::vector<std::uint8_t>& payload) const override;
    Diagnostic_message decode_diagnostic_message(const std::vector<std::uint8_t>& payload) const override;
    std::uint16_t decode_alive_check_response(const std::vector<std::uint8_t>& payload) const override;

    std::vector<std::uint8_t> generic_nack(std::uint8_t version, std::uint8_t code) const override;
    std::vector<std::uint8_t> routing_activation_response(std::uint8_t version, std::uint16_t tester,
                                                          std::uint16_t entity, std::uint8_t code) const override;
    std::vector<std::uint8_t> diagnostic_message(std::uint8_t version, std::uint16_t source, std::uint16_t target,
                                                 const std::vector<std::uint8_t>& user_data) const override;
    std::vector<std::uint8_t> diagnostic_ack(std::uint8_t version, std::uint16_t source, std::uint16_t target,
                                             std::uint8_t code) const override;
    std::vector<std::uint8_t> alive_check_request(std::uint8_t version) const override;
    std::vector<std::uint8_t> alive_check_response(std::uint8_t version, std::uint16_t source) const override;
    std::vector<std::uint8_t> vehicle_identification_response(std::uint8_t version,
                                                              const Vehicle_identity& identity) const override;
    std::vector<std::uint8_t> entity_status_response(std::uint8_t version,
                                                     const Entity_status& status) const override;
    std::vector<std::uint8_t> power_mode_response(std::uint8_t version, std::uint8_t mode) const override;

private:
    std::size_t max_payload_size_;
};

}  // namespace doip
}  // namespace flashtally
