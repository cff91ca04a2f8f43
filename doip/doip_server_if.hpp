#pragma once

#include <cstdint>

namespace flashtally {
namespace doip {

// The DoIP entity on TCP and UDP: routing activation, diagnostic messages to the UDS server, alive checks and
// vehicle identification.
class Doip_server_if {
public:
    virtual ~Doip_server_if() = default;

    // Opens the TCP listener and the UDP socket on the same port. Throws std::runtime_error when one of them
    // cannot be opened.
    virtual void start() = 0;

    // Closes the listener, the UDP socket and every tester connection. Runs on the I/O thread.
    virtual void stop() = 0;

    // The bound port, once started.
    virtual std::uint16_t port() const = 0;
};

}  // namespace doip
}  // namespace flashtally
