#pragma once

#include "platform/com/interface.hpp"
#include "platform/com/method_call_processing_mode.hpp"

#include <functional>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

// Decides where and in which order the calls of one provided service run.
class Method_processor : public zel::com::Interface {
public:
    virtual Method_call_processing_mode mode() const = 0;
    // Waits for the calls accepted so far, then accepts new ones again.
    virtual void reset() = 0;
    virtual void post(const std::function<void()>& task) = 0;
};

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
