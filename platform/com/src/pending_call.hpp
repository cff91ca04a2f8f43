#pragma once

#include "platform/com/runtime/method_call.hpp"
#include "platform/com/runtime/remote_instance_if.hpp"
#include "platform/com/runtime/serialized_payload.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tov {
namespace com {
namespace someip {

class Client_connection;

// One call of a proxy from send to its one completion.
class Pending_call final : public zel::com::runtime::Method_call {
public:
    explicit Pending_call(runtime::Remote_instance_if::Response_handler handler);

    // The first completion calls the handler and lets it go (it may hold the caller's
    // promise, which holds this call); later ones do nothing. False for a later one.
    bool complete(std::uint8_t code, zel::com::runtime::Serialized_payload payload);
    bool done() const noexcept { return done_.load(); }

    // By the connection that took the call, before its request leaves, on the sending thread.
    void sent_on(std::weak_ptr<Client_connection> connection, std::uint16_t session);
    void read_answer_here(std::chrono::steady_clock::time_point until) override;

private:
    std::atomic<bool> done_{false};
    std::mutex handler_mutex_;
    runtime::Remote_instance_if::Response_handler handler_;
    // Read by the sending thread only, after the send.
    std::weak_ptr<Client_connection> connection_;
    std::uint16_t session_{0};
};

}  // namespace someip
}  // namespace com
}  // namespace tov
