#pragma once

#include "platform/com/skeleton/method_processor.hpp"

#include <functional>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {
namespace detail {

// For a processing mode that processes nothing: every call is dropped unanswered.
class Noop_method_processor : public Method_processor {
public:
    Method_call_processing_mode mode() const override;
    void reset() override;
    void post(const std::function<void()>& task) override;
};

}  // namespace detail
}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
