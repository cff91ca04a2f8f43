#include "binding/core/sequential_method_processor.hpp"

#include <utility>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {
namespace detail {

Sequential_method_processor::Sequential_method_processor(static_thread_pool& pool)
    : pool_(&pool), strand_(Strand::create(pool))
{
}

Sequential_method_processor::~Sequential_method_processor()
{
    strand_->drain();
    strand_->stop();
}

Method_call_processing_mode Sequential_method_processor::mode() const
{
    return Method_call_processing_mode::sequential;
}

void Sequential_method_processor::reset()
{
    std::shared_ptr<Strand> old_strand = Strand::create(*pool_);
    {
        std::lock_guard<std::mutex> lock(strand_mutex_);
        strand_.swap(old_strand);
    }
    old_strand->drain();
    old_strand->stop();
}

void Sequential_method_processor::post(const std::function<void()>& task)
{
    std::lock_guard<std::mutex> lock(strand_mutex_);
    strand_->post(task);
}

}  // namespace detail
}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
