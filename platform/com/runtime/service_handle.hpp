#pragma once

#include "platform/com/runtime/instance_id.hpp"
#include "platform/com/runtime/remote_instance_if.hpp"
#include "platform/com/runtime/service_id.hpp"

#include <memory>
#include <utility>

namespace zel {
namespace com {
namespace runtime {

// One found instance of a service.
class Service_handle {
public:
    Service_handle(Service_id service_id, Instance_id instance_id,
                   std::shared_ptr<tov::com::runtime::Remote_instance_if> remote)
        : service_id_(std::move(service_id)), instance_id_(std::move(instance_id)), remote_(std::move(remote))
    {
    }

    const Service_id& service_id() const noexcept { return service_id_; }
    const Instance_id& instance_id() const noexcept { return instance_id_; }
    const std::shared_ptr<tov::com::runtime::Remote_instance_if>& remote() const noexcept { return remote_; }

private:
    Service_id service_id_;
    Instance_id instance_id_;
    std::shared_ptr<tov::com::runtime::Remote_instance_if> remote_;
};

}  // namespace runtime
}  // namespace com
}  // namespace zel
