#pragma once

#include "app/retry_policy_if.hpp"

#include <atomic>
#include <chrono>
#include <memory>

namespace flashtally {
namespace diagnostics {

// The interruptible policy without checkpoints: one step of the given length per retry(), ended early by the stop
// flag or a caught signal. Here rather than in the element factory so that the statistics client's search for its
// service can use it without depending on the assembly.
std::unique_ptr<Retry_policy_if> create_sleep_interrupt_policy(std::chrono::seconds step,
                                                               const std::atomic<bool>& stop);

}  // namespace diagnostics
}  // namespace flashtally
