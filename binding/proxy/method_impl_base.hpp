#pragma once

#include "platform/com/proxy/rport.hpp"

#include <cstdint>

namespace tov {
namespace com {
namespace cpp_binding {
namespace proxy {

// One method of a proxy, bound to the proxy's port.
class Method_impl_base {
public:
    Method_impl_base(Rport& port, std::uint16_t method_id) : port_(&port), method_id_(method_id) {}
    virtual ~Method_impl_base() = default;

    Method_impl_base(const Method_impl_base&) = delete;
    Method_impl_base& operator=(const Method_impl_base&) = delete;

    std::uint16_t method_id() const noexcept { return method_id_; }

protected:
    Rport& port() const noexcept { return *port_; }

private:
    // The proxy owns the port and destroys it after its methods.
    Rport* port_;
    std::uint16_t method_id_;
};

}  // namespace proxy
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
