#pragma once

#include "platform/com/runtime/method_call.hpp"
#include "platform/com/runtime/remote_instance_if.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace flashtally {
namespace testing {

// A remote service instance whose requests the test answers by hand.
class Fake_remote_instance final : public tov::com::runtime::Remote_instance_if {
public:
    struct Request {
        std::uint16_t method_id;
        zel::com::runtime::Serialized_payload payload;
        Response_handler handler;
    };

    std::uint8_t connection_state() const override { return state_.load(); }
    void set_connection_state(std::uint8_t state) { state_ = state; }

    std::shared_ptr<zel::com::runtime::Method_call> send(std::uint16_t method_id,
                                                         zel::com::runtime::Serialized_payload payload,
                                                         Response_handler handler) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(Request{method_id, std::move(payload), std::move(handler)});
        sent_.notify_all();
        return std::make_shared<zel::com::runtime::Method_call>();
    }

    // Waits until n requests have been sent or the timeout has passed.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return sent_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    }

    std::size_t request_count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.size();
    }

    // Answers the request with the given index (in send order).
    void answer(std::size_t index, std::uint8_t code, std::vector<std::uint8_t> bytes)
    {
        Response_handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handler = requests_.at(index).handler;
        }
        handler(code, std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)));
    }

    Request request(std::size_t index) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.at(index);
    }

private:
    std::atomic<std::uint8_t> state_{connection_available};
    mutable std::mutex mutex_;
    std::condition_variable sent_;
    std::vector<Request> requests_;
};

}  // namespace testing
}  // namespace flashtally
