#pragma once

#include <chrono>

namespace flashtally {
namespace diagnostics {

// Never ends the loop; a step cut short counts as done.
class No_interrupt_policy {
public:
    bool stop_requested() const { return false; }
    bool cut_short(std::chrono::seconds /*not_slept*/) const { return false; }
};

}  // namespace diagnostics
}  // namespace flashtally
