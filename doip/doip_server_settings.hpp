#pragma once

#include "doip/doip_protocol.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace flashtally {
namespace doip {

struct Doip_server_settings {
    std::string address{"127.0.0.1"};
    std::uint16_t port{standard_port};
    // VIN, EID, GID and the gateway's logical address.
    Vehicle_identity identity;
    // Used towards a peer whose version is not known yet.
    std::uint8_t protocol_version{protocol_version::iso_13400_2019};
    // Largest payload of a received message; also reported as the entity's maximum data size.
    std::size_t max_payload_size{4096};
    // Time from connecting to routing activation, and without any message once activated.
    std::chrono::milliseconds initial_inactivity{2000};
    std::chrono::milliseconds general_inactivity{std::chrono::minutes(5)};
    // How long a tester has to answer an alive check request.
    std::chrono::milliseconds alive_check_timeout{500};
    // Diagnostic messages acknowledged but not yet answered, per connection; more are refused as out of memory.
    std::size_t max_queued_requests{8};
    // Bytes waiting to be sent to a tester that does not read; more closes the connection.
    std::size_t max_unsent_bytes{1024 * 1024};
    // Connections without routing activation, in all and from one address; beyond either the oldest of them (of
    // that address when its share is full) gives way to the newcomer. The socket slots belong to activated testers.
    std::size_t max_unactivated_connections{16};
    std::size_t max_unactivated_per_source{8};
};

}  // namespace doip
}  // namespace flashtally
