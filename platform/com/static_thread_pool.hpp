#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tov {
namespace com {

// A fixed set of worker threads taking functions from one queue. Workers block
// SIGTERM, SIGINT and SIGABRT so that stop signals reach the main thread.
class static_thread_pool {
public:
    explicit static_thread_pool(std::size_t num_threads);
    // Stops the pool, runs what is still queued and joins the workers.
    ~static_thread_pool();

    static_thread_pool(const static_thread_pool&) = delete;
    static_thread_pool& operator=(const static_thread_pool&) = delete;

    std::size_t num_threads() const noexcept { return workers_.size(); }

    // Queues f; dropped once the pool is stopped.
    void post(std::function<void()> f);

    // Outstanding work: functions queued or running.
    void add_outstanding_work() noexcept;
    void sub_outstanding_work() noexcept;
    std::size_t outstanding_work() const;

    // No further posts are accepted; queued work still runs.
    void stop();
    bool running_in_this_thread() const;

private:
    enum class State : std::uint32_t { running = 0, stopped = 2 };

    void work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    State state_{State::running};
    // Apart from the queue's mutex: a worker finishing a task takes no lock for it.
    std::atomic<std::size_t> outstanding_{0};
    std::vector<std::thread> workers_;
};

}  // namespace com
}  // namespace tov
