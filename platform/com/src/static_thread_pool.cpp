#include "platform/com/static_thread_pool.hpp"

#include "platform/signals/stop_signals_blocked.hpp"

#include <algorithm>

namespace tov {
namespace com {

static_thread_pool::static_thread_pool(std::size_t num_threads)
{
    const ::platform::Stop_signals_blocked blocked;  // inherited by the workers
    workers_.reserve(std::max<std::size_t>(num_threads, 1));
    for (std::size_t index = 0; index < std::max<std::size_t>(num_threads, 1); ++index) {
        workers_.emplace_back([this] { work(); });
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::stopped) {
            return;
        }
        ++outstanding_;
        queue_.push_back(std::move(f));
    }
    // After unlocking: the woken worker does not find the mutex still held.
    wake_.notify_one();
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::stopped;
    }
    wake_.notify_all();
}

bool static_thread_pool::running_in_this_thread() const
{
    const auto self = std::this_thread::get_id();
    return std::any_of(workers_.begin(), workers_.end(),
                       [self](const std::thread& worker) { return worker.get_id() == self; });
}

void static_thread_pool::work()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty() || state_ == State::stopped; });
            if (queue_.empty()) {
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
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
