#pragma once

#include <cstdint>

namespace flashtally {
namespace doip {

// The whole gateway on an I/O thread of its own: DoIP server, UDS server and DID reader.
class Doip_gateway_if {
public:
    virtual ~Doip_gateway_if() = default;

    // Opens the sockets and starts the I/O thread. Throws std::runtime_error when a socket cannot be opened.
    virtual void start() = 0;
    // Closes every connection and the sockets, and joins the I/O thread. Later calls do nothing.
    virtual void stop() = 0;
    virtual std::uint16_t port() const = 0;
};

}  // namespace doip
}  // namespace flashtally
