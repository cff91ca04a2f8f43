#pragma once

#include "binding/core/task_dispatcher.hpp"
#include "platform/com/static_thread_pool.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <thread>

namespace tov {
namespace com {

// Runs its tasks one at a time, in the order they were posted, on one pool thread at a time.
class Strand : public Task_dispatcher, public std::enable_shared_from_this<Strand> {
public:
    static std::shared_ptr<Strand> create(static_thread_pool& pool);

    bool running_in_this_thread() const override;

    // Dropped once the strand is stopped.
    void post(const std::function<void()>& task);

    // Runs the queued tasks one after the other until none is left; posted to the pool when the strand has work.
    void run();

    // Accepts nothing more; waits for the outstanding tasks, except on the strand's own thread, where the tasks
    // still queued behind the running one are discarded instead.
    void stop();

private:
    explicit Strand(static_thread_pool& pool) : Task_dispatcher(pool) {}

    void dropped_by_pool();

    std::thread::id running_thread_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace com
}  // namespace tov
