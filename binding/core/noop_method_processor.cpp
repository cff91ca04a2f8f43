#include "binding/core/noop_method_processor.hpp"

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {
namespace detail {

Method_call_processing_mode Noop_method_processor::mode() const
{
    return Method_call_processing_mode::noop;
}

void Noop_method_processor::reset() {}

void Noop_method_processor::post(const std::function<void()>& /*task*/) {}

}  // namespace detail
}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
