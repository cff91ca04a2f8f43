#pragma once

#include "reporting/time_wrapper_if.hpp"

#include <chrono>
#include <ctime>
#include <functional>

namespace flashtally {
namespace diagnostics {

// The C library's clock and sleep.
class Time_wrapper : public Time_wrapper_if {
public:
    std::time_t get_current_time() const override;
    std::chrono::seconds sleep(std::chrono::seconds duration) const override;
};

// Sleeps the duration in steps of at most longest_step, one call of sleep_step each (which sleeps the seconds it
// is given and returns those not slept); a step cut short ends the sleep. Returns the part not slept.
std::chrono::seconds sleep_in_steps(std::chrono::seconds duration, std::chrono::seconds longest_step,
                                    const std::function<unsigned int(unsigned int)>& sleep_step);

}  // namespace diagnostics
}  // namespace flashtally
