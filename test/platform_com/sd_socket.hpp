#pragma once

#include "platform/com/src/sd_message.hpp"

#include <chrono>
#include <cstdint>

#include <netinet/in.h>

namespace flashtally {
namespace test {

// An OfferService entry (a StopOffer with TTL 0) of major version 1, minor 0, referring to the TCP endpoint.
tov::com::someip::Sd_service_entry offer_entry(std::uint16_t service_id, std::uint16_t instance, std::uint32_t ttl,
                                               const char* tcp_address, std::uint16_t tcp_port);

// A UDP socket of a test that speaks SOME/IP-SD from its own address and source port.
class Sd_socket {
public:
    // Throws std::runtime_error when the socket cannot be opened on the address.
    Sd_socket(std::uint16_t sd_port, const char* address);
    ~Sd_socket();

    Sd_socket(const Sd_socket&) = delete;
    Sd_socket& operator=(const Sd_socket&) = delete;

    // To the SD group of the port.
    void multicast(const tov::com::someip::Sd_message& message) const;
    void unicast(const tov::com::someip::Sd_message& message, const sockaddr_in& to) const;
    // The next datagram sent to this socket by unicast.
    bool receive(tov::com::someip::Sd_message& message, std::chrono::milliseconds timeout) const;

    // The source of this socket's datagrams, as an SD endpoint option names it.
    const tov::com::someip::Sd_endpoint& endpoint() const { return endpoint_; }

private:
    int fd_{-1};
    std::uint16_t sd_port_;
    tov::com::someip::Sd_endpoint endpoint_;
};

// Receives what is multicast to the SD group of the port, as every process of the host does, on the interface of
// the address.
class Sd_group_listener {
public:
    // Throws std::runtime_error when the group cannot be joined.
    Sd_group_listener(std::uint16_t sd_port, const char* interface_address);
    ~Sd_group_listener();

    Sd_group_listener(const Sd_group_listener&) = delete;
    Sd_group_listener& operator=(const Sd_group_listener&) = delete;

    // The next well-formed SD message and its sender; false when none comes within the timeout.
    bool receive(tov::com::someip::Sd_message& message, sockaddr_in& sender, std::chrono::milliseconds timeout) const;

private:
    int fd_{-1};
};

}  // namespace test
}  // namespace flashtally
