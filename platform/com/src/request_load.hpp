#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace tov {
namespace com {
namespace someip {

// The requests of one provided instance that are in processing, against the instance's bound.
// Shared by the instance, its connections and their requests; the counters are safe on any thread.
class Request_load {
public:
    // wake is called (on the thread that ends a request) when room appears while a connection
    // waits for it; it must only hand the resumption over to the I/O thread.
    Request_load(std::size_t limit, std::function<void()> wake);

    Request_load(const Request_load&) = delete;
    Request_load& operator=(const Request_load&) = delete;

    bool full() const noexcept { return queued_.load() >= limit_; }
    void begin() noexcept { ++queued_; }
    void end();

    // A connection stops reading until there is room (+1) or reads again (-1). I/O thread.
    void waiting(int change) noexcept;
    // The I/O thread has taken the wake-up over.
    void woken() noexcept { wake_posted_ = false; }

private:
    const std::size_t limit_;
    std::function<void()> wake_;
    std::atomic<std::size_t> queued_{0};
    std::atomic<std::size_t> waiting_{0};
    std::atomic<bool> wake_posted_{false};
};

}  // namespace someip
}  // namespace com
}  // namespace tov
