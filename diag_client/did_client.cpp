#include "diag_client/did_client.hpp"

#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/instance_id.hpp"
#include "platform/com/runtime/method_call.hpp"
#include "platform/com/runtime/service_id.hpp"
#include "platform/com/semaphore.hpp"
#include "platform/com/service_interface_description.hpp"

#include <atomic>
#include <thread>
#include <utility>

namespace flashtally {
namespace diag_client {

namespace {

constexpr std::uint32_t diagnostic_interface_description = 0x20000U;
constexpr std::chrono::milliseconds search_interval{20};

}  // namespace

boost::optional<zel::com::runtime::Service_handle> Did_client::find_now(const std::string& service_id,
                                                                        const std::string& instance_id)
{
    auto& finder = tov::com::runtime::Component_singleton::get_service_finder();
    auto found = finder.find(zel::com::runtime::Service_id(service_id), zel::com::runtime::Instance_id(instance_id));
    for (auto& handle : found) {
        if (handle.remote() &&
            handle.remote()->connection_state() == tov::com::runtime::Remote_instance_if::connection_available) {
            return handle;
        }
    }
    return boost::none;
}

zel::com::runtime::Service_handle Did_client::find(const std::string& service_id, const std::string& instance_id,
                                                   std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto handle = find_now(service_id, instance_id)) {
            return *handle;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw Service_not_found("service " + service_id + " instance " + instance_id + " not found within " +
                                    std::to_string(timeout.count()) + " ms");
        }
        std::this_thread::sleep_for(search_interval);
    }
}

Did_client::Did_client(const zel::com::runtime::Service_handle& handle)
    : port_(std::make_unique<tov::com::cpp_binding::proxy::Rport>(
          handle, tov::com::connector::Service_interface_description{diagnostic_interface_description}))
{
}

bool Did_client::reachable() const
{
    return port_->connection_state() == tov::com::cpp_binding::proxy::Rport::connection_available;
}

void Did_client::call_async(std::uint16_t method_id, const std::vector<std::uint8_t>& request,
                            Reply_handler handler)
{
    // The runtime holds the call until it has ended; nothing here needs to keep it.
    port_->send(method_id, std::make_shared<std::vector<std::uint8_t>>(request),
                [handler = std::move(handler)](std::uint8_t code, zel::com::runtime::Serialized_payload payload) {
                    handler(Reply{code, payload ? *payload : std::vector<std::uint8_t>()});
                });
}

Did_client::Reply Did_client::call(std::uint16_t method_id, const std::vector<std::uint8_t>& request,
                                   std::chrono::milliseconds answer_timeout)
{
    // The answer wakes its waiter with one system call and leaves it no mutex to take back (std::promise would add a
    // futex call of its own for every value). Shared with the response handler, which may run after this call
    // gave up waiting.
    struct Pending_reply {
        tov::com::Semaphore arrived;
        std::atomic<bool> done{false};
        Reply reply{code_no_answer, {}};
    };
    auto pending = std::make_shared<Pending_reply>();
    const auto deadline = std::chrono::steady_clock::now() + answer_timeout;
    const std::shared_ptr<zel::com::runtime::Method_call> call =
        port_->send(method_id, std::make_shared<std::vector<std::uint8_t>>(request),
                    [pending](std::uint8_t code, zel::com::runtime::Serialized_payload payload) {
                        pending->reply = Reply{code, payload ? *payload : std::vector<std::uint8_t>()};
                        pending->done = true;
                        pending->arrived.post();
                    });
    // This thread reads the answer itself when it can; the semaphore covers the times it cannot.
    if (call) {
        call->read_answer_here(deadline);
    }
    while (!pending->done && pending->arrived.wait_until(deadline)) {
    }
    if (!pending->done) {
        return Reply{code_no_answer, {}};
    }
    return std::move(pending->reply);
}

}  // namespace diag_client
}  // namespace flashtally
