#pragma once

#include "binding/core/thread_pool_view.hpp"
#include "platform/com/skeleton/method_processor.hpp"
#include "platform/com/static_thread_pool.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {
namespace detail {

// Runs each call on any thread of the pool, as many at a time as the pool has threads.
class Parallel_method_processor : public Method_processor {
public:
    explicit Parallel_method_processor(static_thread_pool& pool);
    // Waits for the calls accepted so far, unless destroyed from one of them.
    ~Parallel_method_processor() override;

    Parallel_method_processor(const Parallel_method_processor&) = delete;
    Parallel_method_processor& operator=(const Parallel_method_processor&) = delete;

    Method_call_processing_mode mode() const override;
    void reset() override;
    void post(const std::function<void()>& task) override;

private:
    static_thread_pool* pool_;
    // Guards the exchange of the view; taken before the view's own lock.
    std::mutex view_mutex_;
    std::shared_ptr<Thread_pool_view> view_;
};

}  // namespace detail
}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
