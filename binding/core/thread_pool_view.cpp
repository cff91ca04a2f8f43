#include "binding/core/thread_pool_view.hpp"

#include "binding/core/pool_task.hpp"

#include <algorithm>

namespace tov {
namespace com {

std::shared_ptr<Thread_pool_view> Thread_pool_view::create(static_thread_pool& pool)
{
    return std::shared_ptr<Thread_pool_view>(new Thread_pool_view(pool));
}

Thread_pool_view::Thread_pool_view(static_thread_pool& pool) : Task_dispatcher(pool)
{
    running_threads_.reserve(pool.num_threads());
}

bool Thread_pool_view::running_in_this_thread() const
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(running_threads_.begin(), running_threads_.end(), self) != running_threads_.end();
}

void Thread_pool_view::post(const std::function<void()>& task)
{
    std::shared_ptr<detail::Pool_task> pool_task;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == state_stopped) {
            return;
        }
        ++count_;
        const std::shared_ptr<Thread_pool_view> self = shared_from_this();
        pool_task = std::make_shared<detail::Pool_task>([self, task] { self->run(task); },
                                                        [self] { self->dropped_by_pool(); });
    }
    // Handed to the pool after unlocking: the worker it wakes takes mutex_ first thing, and would otherwise find it
    // still held and sleep once more. The task is counted already, so a drain in between waits for it; a pool that
    // drops its copy leaves the last one here, and the drop is booked without mutex_ held.
    pool_->post([pool_task] { (*pool_task)(); });
}

void Thread_pool_view::run(const std::function<void()>& task)
{
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_threads_.push_back(self);
    }
    struct Finish {
        Thread_pool_view& view;
        std::thread::id thread;
        ~Finish()
        {
            std::lock_guard<std::mutex> lock(view.mutex_);
            const auto entry = std::find(view.running_threads_.begin(), view.running_threads_.end(), thread);
            if (entry != view.running_threads_.end()) {
                view.running_threads_.erase(entry);
            }
            view.task_finished_locked();
        }
    } finish{*this, self};
    task();
}

void Thread_pool_view::dropped_by_pool()
{
    std::lock_guard<std::mutex> lock(mutex_);
    task_finished_locked();
}

}  // namespace com
}  // namespace tov
