#pragma once

#include "binding/proxy/proxy_impl.hpp"
#include "binding/core/incident_writers.hpp"
#include "platform/com/proxy/rport.hpp"
#include "platform/com/runtime/instance_id.hpp"
#include "platform/com/service_interface_description.hpp"

#include <memory>
#include <stdexcept>
#include <vector>

namespace ara {
namespace com {
namespace internal {
namespace proxy {

// Base of the proxies of one consumed interface: owns the port of the found instance.
template <typename Interface>
class Proxy {
public:
    using Handle_type = typename tov::com::cpp_binding::proxy::Proxy_impl<Interface>::Handle_type;

    static std::vector<Handle_type> FindService(const zel::com::runtime::Instance_id& instance_id)
    {
        return tov::com::cpp_binding::proxy::Proxy_impl<Interface>::find_service(instance_id);
    }

    explicit Proxy(const Handle_type& handle) : port_(make_port(handle)) {}
    virtual ~Proxy() = default;

    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

protected:
    tov::com::cpp_binding::proxy::Rport& port() const noexcept { return *port_; }

private:
    static std::unique_ptr<tov::com::cpp_binding::proxy::Rport> make_port(const Handle_type& handle)
    {
        if (!handle) {
            throw std::invalid_argument("service handle is empty");
        }
        auto port = std::make_unique<tov::com::cpp_binding::proxy::Rport>(
            *handle, tov::com::connector::Service_interface_description{Interface::interface_description});
        tov::com::log::write_service_proxy_constructed(port->logger(), port->service_info(), 1U, 1U);
        return port;
    }

    // Declared first: the derived proxy's methods are destroyed before it.
    std::unique_ptr<tov::com::cpp_binding::proxy::Rport> port_;
};

}  // namespace proxy
}  // namespace internal
}  // namespace com
}  // namespace ara
