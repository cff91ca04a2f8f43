#include "platform/com/runtime/thread_pool_factory.hpp"

namespace tov {
namespace com {
namespace runtime {

Thread_pool_factory::Thread_pool_factory(std::size_t num_threads)
    : pool_(std::make_unique<static_thread_pool>(num_threads))
{
}

static_thread_pool& Thread_pool_factory::get_thread_pool(std::uint32_t /*accessor*/) { return *pool_; }

}  // namespace runtime
}  // namespace com
}  // namespace tov
