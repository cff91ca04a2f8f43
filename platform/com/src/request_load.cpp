#include "platform/com/src/request_load.hpp"

#include <utility>

namespace tov {
namespace com {
namespace someip {

Request_load::Request_load(std::size_t limit, std::function<void()> wake) : limit_(limit), wake_(std::move(wake)) {}

void Request_load::end()
{
    --queued_;
    // Only while someone waits: the usual request costs the I/O thread nothing here.
    if (waiting_.load() != 0U && !wake_posted_.exchange(true)) {
        wake_();
    }
}

void Request_load::waiting(int change) noexcept
{
    if (change > 0) {
        ++waiting_;
    } else {
        --waiting_;
    }
}

}  // namespace someip
}  // namespace com
}  // namespace tov
