#include "binding/core/strand.hpp"

#include "binding/core/pool_task.hpp"

#include <utility>

namespace tov {
namespace com {

std::shared_ptr<Strand> Strand::create(static_thread_pool& pool)
{
    return std::shared_ptr<Strand>(new Strand(pool));
}

bool Strand::running_in_this_thread() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_thread_ == std::this_thread::get_id();
}

void Strand::post(const std::function<void()>& task)
{
    std::shared_ptr<detail::Pool_task> runner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == state_stopped) {
            return;
        }
        queue_.push_back(task);
        ++count_;
        if (count_ != 1) {
            return;  // the runner posted before takes it
        }
        const std::shared_ptr<Strand> self = shared_from_this();
        runner = std::make_shared<detail::Pool_task>([self] { self->run(); }, [self] { self->dropped_by_pool(); });
    }
    // After unlocking, as Thread_pool_view::post does.
    pool_->post([runner] { (*runner)(); });
}

void Strand::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!queue_.empty()) {
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        running_thread_ = std::this_thread::get_id();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task's failure belongs to its call; the tasks behind it still run.
        }
        task = nullptr;
        lock.lock();
        task_finished_locked();
    }
    // count_ and the queue drain together: a task posted from now on finds count_ 0 and posts a new runner.
    running_thread_ = std::thread::id();
}

void Strand::stop()
{
    std::deque<std::function<void()>> discarded;
    {
        const bool own_thread = running_in_this_thread();
        std::unique_lock<std::mutex> lock(mutex_);
        state_ = state_stopped;
        if (own_thread) {
            discarded.swap(queue_);
            count_ -= static_cast<std::uint32_t>(discarded.size());
        } else {
            idle_.wait(lock, [this] { return count_ == 0; });
        }
    }
    // The discarded tasks are destroyed outside the lock: their captures may do anything on release.
}

void Strand::dropped_by_pool()
{
    std::deque<std::function<void()>> discarded;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nothing of the queue ran: without a runner it never will.
        discarded.swap(queue_);
        count_ = 0;
        if (state_ == state_draining) {
            state_ = state_stopped;
        }
        idle_.notify_all();
    }
}

}  // namespace com
}  // namespace tov
