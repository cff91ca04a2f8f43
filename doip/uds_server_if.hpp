#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace flashtally {
namespace doip {

// The UDS server behind the gateway's logical address.
class Uds_server_if {
public:
    using Response_handler = std::function<void(const std::vector<std::uint8_t>&)>;
    using Done_handler = std::function<void()>;

    virtual ~Uds_server_if() = default;

    // Handles one request on the gateway's I/O thread. respond gets the responses in order: a responsePending
    // (0x78) when the answer takes longer than P2, then the final response, which never comes later than P2*
    // after the responsePending. A suppressed positive response sends nothing. done runs once after the last
    // response (or the decision to send none); it may run before handle returns.
    virtual void handle(const std::vector<std::uint8_t>& request, Response_handler respond, Done_handler done) = 0;
};

}  // namespace doip
}  // namespace flashtally
