#include "platform/com/proxy/rport.hpp"

#include "platform/com/com_logger.hpp"

#include <stdexcept>
#include <utility>

namespace tov {
namespace com {
namespace cpp_binding {
namespace proxy {

Rport::Rport(zel::com::runtime::Service_handle handle, connector::Service_interface_description description)
    : Port_link(Service_info{handle.service_id().to_string(), handle.instance_id().to_string()}, ara::com::logger()),
      remote_(handle.remote()),
      description_(description)
{
    if (!remote_) {
        throw std::invalid_argument("service handle without a remote instance");
    }
}

std::uint8_t Rport::connection_state() const { return remote_->connection_state(); }

std::shared_ptr<zel::com::runtime::Method_call> Rport::send(std::uint16_t method_id,
                                                            zel::com::runtime::Serialized_payload payload,
                                                            Response_handler handler)
{
    return remote_->send(method_id, std::move(payload), std::move(handler));
}

}  // namespace proxy
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
