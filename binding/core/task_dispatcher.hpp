#pragma once

#include "platform/com/interface.hpp"
#include "platform/com/static_thread_pool.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tov {
namespace com {

// Runs tasks on a thread pool and can wait for them. Dispatchers are shared: each task posted to the pool holds
// its dispatcher, so that one dropped from inside its own task stays alive until that task has finished.
class Task_dispatcher : public zel::com::Interface {
public:
    // True while the calling thread runs one of this dispatcher's tasks.
    virtual bool running_in_this_thread() const = 0;

    // Stops accepting tasks once the outstanding ones have finished, and waits for that, except on one of its own
    // threads, where waiting would wait for the caller itself.
    void drain();

    // 0 running, 1 draining (outstanding tasks still run, new ones are still accepted), 2 stopped (new tasks are
    // dropped). A dispatcher never returns to running.
    std::uint32_t state() const;

    Task_dispatcher(const Task_dispatcher&) = delete;
    Task_dispatcher& operator=(const Task_dispatcher&) = delete;

protected:
    static constexpr std::uint32_t state_running = 0;
    static constexpr std::uint32_t state_draining = 1;
    static constexpr std::uint32_t state_stopped = 2;

    explicit Task_dispatcher(static_thread_pool& pool) : pool_(&pool) {}

    // Under mutex_: one task is done; the last one of a draining dispatcher stops it.
    void task_finished_locked();

    static_thread_pool* pool_;
    mutable std::mutex mutex_;
    std::uint32_t state_{state_running};
    std::uint32_t count_{0};
    std::condition_variable idle_;
};

}  // namespace com
}  // namespace tov
