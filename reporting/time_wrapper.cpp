#include "reporting/time_wrapper.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace flashtally {
namespace diagnostics {

// Every time on the way from here to the budget storage, the logs and the tools is kept in 64 bits; a target whose
// C library counts seconds in 32 bits would run out in January 2038.
static_assert(sizeof(std::time_t) >= sizeof(std::int64_t), "the clock must count seconds in 64 bits");

std::time_t Time_wrapper::get_current_time() const { return std::time(nullptr); }

std::chrono::seconds Time_wrapper::sleep(std::chrono::seconds duration) const
{
    // sleep() takes an unsigned count: a longer duration takes several calls.
    constexpr auto longest = std::chrono::seconds(std::numeric_limits<unsigned int>::max());
    return sleep_in_steps(duration, longest, [](unsigned int seconds) { return ::sleep(seconds); });
}

std::chrono::seconds sleep_in_steps(std::chrono::seconds duration, std::chrono::seconds longest_step,
                                    const std::function<unsigned int(unsigned int)>& sleep_step)
{
    constexpr auto largest_count = static_cast<std::chrono::seconds::rep>(std::numeric_limits<unsigned int>::max());
    const auto step_limit = std::min(longest_step.count(), largest_count);
    auto left = duration.count();
    while (left > 0 && step_limit > 0) {
        const auto step = std::min(left, step_limit);
        const unsigned int not_slept = sleep_step(static_cast<unsigned int>(step));
        left -= step - static_cast<std::chrono::seconds::rep>(std::min<unsigned int>(not_slept, step));
        if (not_slept > 0) {
            break;
        }
    }
    return std::chrono::seconds(std::max<std::chrono::seconds::rep>(left, 0));
}

}  // namespace diagnostics
}  // namespace flashtally
