#pragma once

#include "platform/com/proxy/port_link.hpp"
#include "platform/com/runtime/method_call.hpp"
#include "platform/com/runtime/remote_instance_if.hpp"
#include "platform/com/runtime/serialized_payload.hpp"
#include "platform/com/runtime/service_handle.hpp"
#include "platform/com/service_interface_description.hpp"

#include <cstdint>
#include <memory>

namespace tov {
namespace com {
namespace cpp_binding {
namespace proxy {

// The client end of one found service instance.
class Rport : public Port_link {
public:
    using Response_handler = runtime::Remote_instance_if::Response_handler;
    static constexpr std::uint8_t connection_available = runtime::Remote_instance_if::connection_available;

    // Throws std::invalid_argument for a handle without a remote end.
    Rport(zel::com::runtime::Service_handle handle, connector::Service_interface_description description);

    // 2 (available) while the instance is offered and reachable.
    std::uint8_t connection_state() const;

    // The handler is called exactly once, on a runtime thread.
    std::shared_ptr<zel::com::runtime::Method_call> send(std::uint16_t method_id,
                                                         zel::com::runtime::Serialized_payload payload,
                                                         Response_handler handler);

    connector::Service_interface_description description() const noexcept { return description_; }

private:
    std::shared_ptr<runtime::Remote_instance_if> remote_;
    connector::Service_interface_description description_;
};

}  // namespace proxy
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
