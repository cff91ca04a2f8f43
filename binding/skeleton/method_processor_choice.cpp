#include "binding/skeleton/method_processor_choice.hpp"

#include "binding/core/dispatching_method_processor.hpp"
#include "binding/core/noop_method_processor.hpp"
#include "platform/com/runtime/component_singleton.hpp"

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

namespace {
constexpr std::uint32_t method_processing_pool = 1;
}  // namespace

std::unique_ptr<Method_processor> create_method_processor(Method_call_processing_mode mode)
{
    switch (mode) {
        case Method_call_processing_mode::parallel:
            return std::make_unique<detail::Parallel_method_processor>(
                runtime::Component_singleton::get_thread_pool_factory().get_thread_pool(method_processing_pool));
        case Method_call_processing_mode::sequential:
            return std::make_unique<detail::Sequential_method_processor>(
                runtime::Component_singleton::get_thread_pool_factory().get_thread_pool(method_processing_pool));
        default:
            return std::make_unique<detail::Noop_method_processor>();
    }
}

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
