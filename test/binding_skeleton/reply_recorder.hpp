#pragma once

#include "platform/com/runtime/serialized_payload.hpp"
#include "platform/com/skeleton/reply_function.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace flashtally {
namespace testing {

// Records every reply a call gets, with the thread that sent it.
class Reply_recorder {
public:
    struct Reply {
        std::uint8_t code;
        std::vector<std::uint8_t> payload;
        std::thread::id thread;
    };

    tov::com::cpp_binding::skeleton::Reply_function function()
    {
        return [this](std::uint8_t code, zel::com::runtime::Serialized_payload payload) {
            std::lock_guard<std::mutex> lock(mutex_);
            replies_.push_back(
                Reply{code, payload ? *payload : std::vector<std::uint8_t>(), std::this_thread::get_id()});
            arrived_.notify_all();
        };
    }

    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] { return replies_.size() >= count; });
    }

    std::vector<Reply> replies() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Reply> replies_;
};

inline zel::com::runtime::Serialized_payload shared_bytes(std::vector<std::uint8_t> bytes)
{
    return std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
}

}  // namespace testing
}  // namespace flashtally
