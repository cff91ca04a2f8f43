#pragma once

#include "reporting/alive_supervision_if.hpp"

#include <chrono>
#include <memory>

namespace flashtally {
namespace diagnostics {

// Sixty-second steps, each completed one followed by an alive checkpoint.
class Supervision_policy {
public:
    // Throws std::invalid_argument for a missing alive supervision.
    explicit Supervision_policy(std::unique_ptr<Alive_supervision_if> alive_supervision);

    std::chrono::seconds step() const { return step_; }
    void step_completed() const { alive_supervision_->checkpoint_reached(); }

private:
    std::chrono::seconds step_{60};
    std::unique_ptr<Alive_supervision_if> alive_supervision_;
};

}  // namespace diagnostics
}  // namespace flashtally
