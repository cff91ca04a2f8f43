#pragma once

#include "binding/core/future.hpp"
#include "binding/proxy/method_impl.hpp"

#include <memory>
#include <stdexcept>
#include <utility>

namespace ara {
namespace com {
namespace internal {
namespace proxy {

template <typename Method_type, typename Signature>
class Method;

// A proxy's method member; calls go to the implementation installed by the proxy's constructor.
template <typename Method_type, typename Output>
class Method<Method_type, Output()> {
public:
    using Impl = tov::com::cpp_binding::proxy::Method_impl<Method_type, false, Output()>;

    void install(std::unique_ptr<Impl> impl) { impl_ = std::move(impl); }

    zel::com::Future<Output> operator()() const
    {
        if (!impl_) {
            throw std::logic_error("proxy method is not bound to a port");
        }
        return (*impl_)();
    }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace proxy
}  // namespace internal
}  // namespace com
}  // namespace ara
