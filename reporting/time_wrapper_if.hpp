#pragma once

#include <chrono>
#include <ctime>

namespace flashtally {
namespace diagnostics {

// The only access to the clock and to sleeping.
class Time_wrapper_if {
public:
    virtual ~Time_wrapper_if() = default;
    // Seconds since the Unix epoch.
    virtual std::time_t get_current_time() const = 0;
    // Sleeps for the duration; returns the part not slept (greater than 0 when a
    // caught signal cut the sleep short).
    virtual std::chrono::seconds sleep(std::chrono::seconds duration) const = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
