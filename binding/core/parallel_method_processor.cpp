#include "binding/core/parallel_method_processor.hpp"

#include <utility>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {
namespace detail {

Parallel_method_processor::Parallel_method_processor(static_thread_pool& pool)
    : pool_(&pool), view_(Thread_pool_view::create(pool))
{
}

Parallel_method_processor::~Parallel_method_processor()
{
    view_->drain();
}

Method_call_processing_mode Parallel_method_processor::mode() const
{
    return Method_call_processing_mode::parallel;
}

void Parallel_method_processor::reset()
{
    std::shared_ptr<Thread_pool_view> old_view = Thread_pool_view::create(*pool_);
    {
        std::lock_guard<std::mutex> lock(view_mutex_);
        view_.swap(old_view);
    }
    old_view->drain();
}

void Parallel_method_processor::post(const std::function<void()>& task)
{
    // Posting under the lock keeps a task from reaching a view that reset() has already replaced and drained.
    std::lock_guard<std::mutex> lock(view_mutex_);
    view_->post(task);
}

}  // namespace detail
}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
