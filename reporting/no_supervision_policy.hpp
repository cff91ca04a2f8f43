#pragma once

#include <chrono>

namespace flashtally {
namespace diagnostics {

// Steps of a given length with nothing reported after them.
class No_supervision_policy {
public:
    // Throws std::invalid_argument for a step shorter than one second, which
    // would turn the caller's loop into a busy loop.
    explicit No_supervision_policy(std::chrono::seconds step);

    std::chrono::seconds step() const { return step_; }
    void step_completed() const {}

private:
    std::chrono::seconds step_;
};

}  // namespace diagnostics
}  // namespace flashtally
