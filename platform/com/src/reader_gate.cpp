#include "platform/com/src/reader_gate.hpp"

namespace tov {
namespace com {
namespace someip {

bool Reader_gate::enter()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        return false;
    }
    ++inside_;
    return true;
}

void Reader_gate::leave()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (--inside_ == 0U && closed_) {
        left_.notify_all();
    }
}

void Reader_gate::close_and_wait(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    left_.wait_for(lock, limit, [this] { return inside_ == 0U; });
}

}  // namespace someip
}  // namespace com
}  // namespace tov
