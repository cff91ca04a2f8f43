#pragma once

#include "binding/core/incident_writers.hpp"
#include "platform/com/com_logger.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/instance_id.hpp"
#include "platform/com/runtime/service_handle.hpp"
#include "platform/com/runtime/service_id.hpp"
#include "platform/com/service_info.hpp"

#include <memory>
#include <vector>

namespace tov {
namespace com {
namespace cpp_binding {
namespace proxy {

// Discovery of one consumed service interface.
template <typename Interface>
class Proxy_impl {
public:
    // A shared reference to one found instance.
    using Handle_type = std::shared_ptr<const zel::com::runtime::Service_handle>;

    // The instances with this instance id that the runtime knows now, in the runtime's order.
    static std::vector<Handle_type> find_service(const zel::com::runtime::Instance_id& instance_id)
    {
        const std::vector<zel::com::runtime::Service_handle> found =
            runtime::Component_singleton::get_service_finder().find(
                zel::com::runtime::Service_id(Interface::service_id), instance_id);
        std::vector<Service_info> found_infos;
        found_infos.reserve(found.size());
        for (const auto& handle : found) {
            found_infos.push_back(Service_info{handle.service_id().to_string(), handle.instance_id().to_string()});
        }
        tov::com::log::write_find_service(ara::com::logger(),
                                          Service_info{Interface::service_id, instance_id.to_string()}, found_infos);
        std::vector<Handle_type> handles;
        handles.reserve(found.size());
        for (const auto& handle : found) {
            handles.push_back(std::make_shared<const zel::com::runtime::Service_handle>(handle));
        }
        return handles;
    }
};

}  // namespace proxy
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
