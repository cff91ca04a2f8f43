#pragma once

#include "binding/core/strand.hpp"
#include "binding/core/thread_pool_view.hpp"
#include "platform/com/method_call_processing_mode.hpp"
#include "platform/com/skeleton/method_processor.hpp"
#include "platform/com/static_thread_pool.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

// Hands each call to a task dispatcher on the pool; reset() puts a new dispatcher in place and retires the old one.
// Dispatcher provides create(pool) and post(task).
template <typename Dispatcher, Method_call_processing_mode Mode>
class Dispatching_method_processor : public Method_processor {
public:
    explicit Dispatching_method_processor(static_thread_pool& pool)
        : pool_(&pool), dispatcher_(Dispatcher::create(pool))
    {
    }

    // Waits for the calls accepted so far, unless destroyed from one of them.
    ~Dispatching_method_processor() override { retire(*dispatcher_); }

    Dispatching_method_processor(const Dispatching_method_processor&) = delete;
    Dispatching_method_processor& operator=(const Dispatching_method_processor&) = delete;

    Method_call_processing_mode mode() const override { return Mode; }

    void reset() override
    {
        std::shared_ptr<Dispatcher> old_dispatcher = Dispatcher::create(*pool_);
        {
            std::lock_guard<std::mutex> lock(dispatcher_mutex_);
            dispatcher_.swap(old_dispatcher);
        }
        retire(*old_dispatcher);
    }

    void post(const std::function<void()>& task) override
    {
        // Posting under the lock keeps a task from reaching a dispatcher that reset() has already replaced and
        // retired.
        std::lock_guard<std::mutex> lock(dispatcher_mutex_);
        dispatcher_->post(task);
    }

private:
    // Lets the dispatcher finish the calls it accepted.
    static void retire(Thread_pool_view& view) { view.drain(); }

    // A strand is stopped as well: from one of its own threads, the calls queued behind the running one are
    // discarded instead of run.
    static void retire(Strand& strand)
    {
        strand.drain();
        strand.stop();
    }

    static_thread_pool* pool_;
    // Guards the exchange of the dispatcher; taken before the dispatcher's own lock.
    std::mutex dispatcher_mutex_;
    std::shared_ptr<Dispatcher> dispatcher_;
};

namespace detail {

// Runs each call on any thread of the pool, as many at a time as the pool has threads.
using Parallel_method_processor = Dispatching_method_processor<Thread_pool_view, Method_call_processing_mode::parallel>;

// Runs the calls one at a time, in the order they arrived.
using Sequential_method_processor = Dispatching_method_processor<Strand, Method_call_processing_mode::sequential>;

}  // namespace detail

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
