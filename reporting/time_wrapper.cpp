#include "reporting/time_wrapper.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>

namespace flashtally {
namespace diagnostics {

std::time_t Time_wrapper::get_current_time() const { return std::time(nullptr); }

std::chrono::seconds Time_wrapper::sleep(std::chrono::seconds duration) const
{
    if (duration.count() <= 0) {
        return std::chrono::seconds(0);
    }
    // sleep() takes an unsigned count; a longer duration is slept in part and
    // the rest reported as not slept.
    constexpr auto longest = static_cast<std::chrono::seconds::rep>(std::numeric_limits<unsigned int>::max());
    const auto requested = std::min(duration.count(), longest);
    const unsigned int not_slept = ::sleep(static_cast<unsigned int>(requested));
    return std::chrono::seconds(duration.count() - requested + static_cast<std::chrono::seconds::rep>(not_slept));
}

}  // namespace diagnostics
}  // namespace flashtally
