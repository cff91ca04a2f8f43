#pragma once

#include <atomic>
#include <chrono>

namespace flashtally {
namespace diagnostics {

// Ends the loop once the stop flag is set or a caught signal cuts a step short.
class Interrupt_policy {
public:
    explicit Interrupt_policy(const std::atomic<bool>& stop_flag) : stop_flag_(stop_flag) {}

    bool stop_requested() const { return stop_flag_.load(); }
    bool cut_short(std::chrono::seconds not_slept) const { return not_slept.count() > 0; }

private:
    const std::atomic<bool>& stop_flag_;
};

}  // namespace diagnostics
}  // namespace flashtally
