#pragma once

#include "platform/com/skeleton/method_impl_base.hpp"

#include <memory>
#include <utility>

namespace ara {
namespace com {
namespace internal {
namespace skeleton {

// One provided method of a generated skeleton: owns its registered implementation,
// which stays registered with the dispatcher as long as this object lives.
template <typename Method_type>
class Method {
public:
    using method_type = Method_type;

    explicit Method(std::unique_ptr<tov::com::cpp_binding::skeleton::Method_impl_base> impl) : impl_(std::move(impl)) {}

    tov::com::cpp_binding::skeleton::Method_impl_base& impl() const noexcept { return *impl_; }

private:
    std::unique_ptr<tov::com::cpp_binding::skeleton::Method_impl_base> impl_;
};

}  // namespace skeleton
}  // namespace internal
}  // namespace com
}  // namespace ara
