#pragma once

#include "app/retry_policy_if.hpp"
#include "reporting/time_wrapper_if.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

namespace flashtally {
namespace diagnostics {

// One cycle of retry() sleeps steps_per_cycle steps of the supervision
// policy's length. The interrupt policy decides whether the stop flag or a
// step cut short ends the loop; the supervision policy what follows each
// completed step. Keeps no state between calls.
//
// The element factory builds the three policies in use as
//   Retry_policy<Interrupt_policy, No_supervision_policy>(
//       Interrupt_policy(stop), No_supervision_policy(step), 1, std::make_unique<Time_wrapper>())
//   Retry_policy<Interrupt_policy, Supervision_policy>(
//       Interrupt_policy(stop), Supervision_policy(std::make_unique<Alive_supervision>()), period.count(),
//       std::make_unique<Time_wrapper>())
//   Retry_policy<No_interrupt_policy, Supervision_policy>(
//       No_interrupt_policy(), Supervision_policy(std::make_unique<Alive_supervision>()), period.count(),
//       std::make_unique<Time_wrapper>())
template <typename Interrupt, typename Supervision>
class Retry_policy : public Retry_policy_if, private Interrupt, private Supervision {
public:
    // Throws std::invalid_argument for fewer than one step per cycle (the loop
    // would never wait) or a missing time source.
    Retry_policy(Interrupt interrupt, Supervision supervision, std::int64_t steps_per_cycle,
                 std::unique_ptr<Time_wrapper_if> time_source)
        : Interrupt(std::move(interrupt)),
          Supervision(std::move(supervision)),
          steps_per_cycle_(steps_per_cycle),
          time_source_(std::move(time_source))
    {
        if (steps_per_cycle_ < 1) {
            throw std::invalid_argument("Retry policy needs at least one step per cycle");
        }
        if (!time_source_) {
            throw std::invalid_argument("Retry policy needs a time source");
        }
    }

    bool retry() const override
    {
        for (std::int64_t step = 0; step < steps_per_cycle_; ++step) {
            if (this->stop_requested()) {
                return false;
            }
            const std::chrono::seconds not_slept = time_source_->sleep(this->step());
            if (this->cut_short(not_slept)) {
                return false;
            }
            this->step_completed();
        }
        return !this->stop_requested();
    }

private:
    std::int64_t steps_per_cycle_;
    std::unique_ptr<Time_wrapper_if> time_source_;
};

}  // namespace diagnostics
}  // namespace flashtally
