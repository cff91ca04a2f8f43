#pragma once

#include "binding/core/task_dispatcher.hpp"
#include "platform/com/static_thread_pool.hpp"

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tov {
namespace com {

// Runs each task on any thread of the pool, concurrently with the others.
class Thread_pool_view : public Task_dispatcher, public std::enable_shared_from_this<Thread_pool_view> {
public:
    static std::shared_ptr<Thread_pool_view> create(static_thread_pool& pool);

    bool running_in_this_thread() const override;

    // Dropped once the view is stopped.
    void post(const std::function<void()>& task);

private:
    explicit Thread_pool_view(static_thread_pool& pool);

    void run(const std::function<void()>& task);
    void dropped_by_pool();

    std::vector<std::thread::id> running_threads_;
};

}  // namespace com
}  // namespace tov
