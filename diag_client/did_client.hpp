#pragma once

#include "platform/com/proxy/rport.hpp"
#include "platform/com/runtime/service_handle.hpp"

#include <boost/optional.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace flashtally {
namespace diag_client {

// No instance of the service appeared within the search time.
class Service_not_found : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Result codes of a call that did not get a reply of the service.
constexpr std::uint8_t code_no_answer = 0x86;
constexpr std::uint8_t code_connection_lost = 0xFF;

// One client of a diagnostic service over the process's communication runtime.
class Did_client {
public:
    struct Reply {
        std::uint8_t code;
        std::vector<std::uint8_t> payload;
    };
    using Reply_handler = std::function<void(Reply)>;

    // One look at the instances the runtime knows now: the first reachable one. A miss starts a discovery, so a
    // later look may find what this one did not.
    static boost::optional<zel::com::runtime::Service_handle> find_now(const std::string& service_id,
                                                                       const std::string& instance_id);

    // Searches until the service is found or the timeout has passed (Service_not_found).
    static zel::com::runtime::Service_handle find(const std::string& service_id, const std::string& instance_id,
                                                  std::chrono::milliseconds timeout);

    explicit Did_client(const zel::com::runtime::Service_handle& handle);

    // True while the instance is offered and reachable.
    bool reachable() const;

    // Sends one request; the handler runs once, on a runtime thread, and must not block.
    void call_async(std::uint16_t method_id, const std::vector<std::uint8_t>& request, Reply_handler handler);

    // Sends one request and waits for its reply; a reply that does not come within
    // answer_timeout is reported as code_no_answer.
    Reply call(std::uint16_t method_id, const std::vector<std::uint8_t>& request,
               std::chrono::milliseconds answer_timeout);

private:
    std::unique_ptr<tov::com::cpp_binding::proxy::Rport> port_;
};

}  // namespace diag_client
}  // namespace flashtally
