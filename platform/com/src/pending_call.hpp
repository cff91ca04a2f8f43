#pragma once

#include "platform/com/runtime/method_call.hpp"
#include "platform/com/runtime/remote_instance_if.hpp"
#include "platform/com/runtime/serialized_payload.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tov {
namespace com {
namespace someip {

// One call of a proxy from send to its one completion.
class Pending_call final : public zel::com::runtime::Method_call {
public:
    explicit Pending_call(runtime::Remote_instance_if::Response_handler handler);

    // The first completion calls the handler and lets it go (it may hold the caller's
    // promise, which holds this call); later ones do nothing. False for a later one.
    bool complete(std::uint8_t code, zel::com::runtime::Serialized_payload payload);
    bool done() const noexcept { return done_.load(); }

private:
    std::atomic<bool> done_{false};
    std::mutex handler_mutex_;
    runtime::Remote_instance_if::Response_handler handler_;
};

}  // namespace someip
}  // namespace com
}  // namespace tov
