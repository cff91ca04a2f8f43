#pragma once

#include "platform/com/method_call_processing_mode.hpp"
#include "platform/com/skeleton/method_processor.hpp"

#include <memory>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

// The processor of a processing mode, on the runtime's method-processing pool:
// parallel (1), sequential (2), and for any other value one that drops every call.
std::unique_ptr<Method_processor> create_method_processor(Method_call_processing_mode mode);

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
