#include "platform/com/static_thread_pool.hpp"

#include "platform/com/semaphore.hpp"
#include "platform/signals/platform_thread.hpp"

#include <algorithm>
#include <utility>

namespace tov {
namespace com {

// A worker waits on a semaphore of its own rather than on a condition variable shared with the queue's mutex: the
// poster hands it the function and posts once, and the worker runs it without taking the mutex again (after a
// condition wait glibc's mutex counts as contended, so its release would cost one more system call per task).
struct static_thread_pool::Parked {
    Semaphore woken;
    // Written by the poster under the pool's mutex before it wakes the worker; empty when woken to stop.
    std::function<void()> task;
};

static_thread_pool::static_thread_pool(std::size_t num_threads)
{
    const std::size_t count = std::max<std::size_t>(num_threads, 1);
    idle_.reserve(count);
    parked_.reserve(count);
    workers_.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        parked_.push_back(std::make_unique<Parked>());
    }
    for (std::size_t index = 0; index < count; ++index) {
        Parked& parked = *parked_[index];
        workers_.push_back(::platform::start_platform_thread("com-pool", [this, &parked] { work(parked); }));
    }
}

static_thread_pool::~static_thread_pool()
{
    stop();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

void static_thread_pool::post(std::function<void()> f)
{
    Parked* handed_to = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::stopped) {
            return;
        }
        ++outstanding_;
        if (idle_.empty()) {
            queue_.push_back(std::move(f));
        } else {
            handed_to = idle_.back();
            idle_.pop_back();
            handed_to->task = std::move(f);
        }
    }
    // After unlocking: the woken worker does not find the mutex still held.
    if (handed_to != nullptr) {
        handed_to->woken.post();
    }
}

void static_thread_pool::add_outstanding_work() noexcept { ++outstanding_; }

void static_thread_pool::sub_outstanding_work() noexcept
{
    std::size_t current = outstanding_.load();
    while (current > 0U && !outstanding_.compare_exchange_weak(current, current - 1U)) {
    }
}

std::size_t static_thread_pool::outstanding_work() const { return outstanding_.load(); }

void static_thread_pool::stop()
{
    std::vector<Parked*> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::stopped;
        waiting.swap(idle_);
    }
    for (Parked* parked : waiting) {
        parked->woken.post();
    }
}

bool static_thread_pool::running_in_this_thread() const
{
    const auto self = std::this_thread::get_id();
    return std::any_of(workers_.begin(), workers_.end(),
                       [self](const std::thread& worker) { return worker.get_id() == self; });
}

void static_thread_pool::work(Parked& self)
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!queue_.empty()) {
                task = std::move(queue_.front());
                queue_.pop_front();
            } else if (state_ == State::stopped) {
                return;
            } else {
                idle_.push_back(&self);
                lock.unlock();
                self.woken.wait();
                // Handed a function, or woken by stop() with none: then look at the queue again.
                task = std::move(self.task);
                self.task = nullptr;
                if (!task) {
                    continue;
                }
            }
        }
        try {
            task();
        } catch (...) {
            // A task's failure belongs to the task; the worker goes on.
        }
        sub_outstanding_work();
    }
}

}  // namespace com
}  // namespace tov
