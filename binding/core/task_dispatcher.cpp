#include "binding/core/task_dispatcher.hpp"

namespace tov {
namespace com {

void Task_dispatcher::drain()
{
    const bool own_thread = running_in_this_thread();
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == state_running) {
        state_ = count_ != 0 ? state_draining : state_stopped;
    }
    if (!own_thread) {
        idle_.wait(lock, [this] { return state_ == state_stopped && count_ == 0; });
    }
}

std::uint32_t Task_dispatcher::state() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void Task_dispatcher::task_finished_locked()
{
    --count_;
    if (state_ == state_draining && count_ == 0) {
        state_ = state_stopped;
        idle_.notify_all();
    } else if (count_ == 0) {
        // A stopped strand waits for its count alone.
        idle_.notify_all();
    }
}

}  // namespace com
}  // namespace tov
