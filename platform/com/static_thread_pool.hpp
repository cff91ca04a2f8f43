#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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
    // A worker waiting for work; defined with the pool.
    struct Parked;

    void work(Parked& self);

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    // Workers waiting, the one parked last at the back: it is handed the next function directly.
    std::vector<Parked*> idle_;
    State state_{State::running};
    // Apart from the queue's mutex: a worker finishing a task takes no lock for it.
    std::atomic<std::size_t> outstanding_{0};
    std::vector<std::unique_ptr<Parked>> parked_;
    std::vector<std::thread> workers_;
};

}  // namespace com
}  // namespace tov
