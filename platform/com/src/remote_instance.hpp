#pragma once

#include "platform/com/runtime/remote_instance_if.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/src/service_discovery.hpp"

#include <memory>
#include <shared_mutex>

namespace tov {
namespace com {
namespace someip {

class Someip_engine;

// What a found instance needs of the runtime. The runtime clears it when it shuts down,
// so handles that outlive the runtime report the instance gone instead of touching it.
struct Engine_link {
    // Shared by the calls, exclusive for clearing.
    std::shared_mutex mutex;
    Someip_engine* engine{nullptr};
};

// A found instance: follows the current offer of its service and instance id, so a
// restarted server is reached again once it offers.
class Remote_instance final : public runtime::Remote_instance_if {
public:
    Remote_instance(std::shared_ptr<Engine_link> link, Instance_key key, runtime::Someip_service_settings service);

    std::uint8_t connection_state() const override;
    std::shared_ptr<zel::com::runtime::Method_call> send(std::uint16_t method_id,
                                                         zel::com::runtime::Serialized_payload payload,
                                                         Response_handler handler) override;

private:
    std::shared_ptr<Engine_link> link_;
    Instance_key key_;
    runtime::Someip_service_settings service_;
};

}  // namespace someip
}  // namespace com
}  // namespace tov
