#pragma once

#include <atomic>
#include <mutex>

namespace flashtally {
namespace diagnostics {

// A once-flag with the semantics of std::call_once: one caller runs the
// function while the others wait; a run left by an exception counts as not
// done and the next caller runs it again. std::call_once is not relied on for
// that: on several libstdc++ and C library combinations (GCC bug 66146) the
// caller after a throwing run hangs forever.
class Once_flag {
public:
    template <typename Function>
    void call_once(Function&& function)
    {
        if (done_.load(std::memory_order_acquire)) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_.load(std::memory_order_relaxed)) {
            return;
        }
        function();
        done_.store(true, std::memory_order_release);
    }

private:
    std::mutex mutex_;
    std::atomic<bool> done_{false};
};

}  // namespace diagnostics
}  // namespace flashtally
