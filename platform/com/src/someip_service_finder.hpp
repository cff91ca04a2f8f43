#pragma once

#include "platform/com/runtime/service_finder_if.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/src/remote_instance.hpp"

#include <memory>
#include <vector>

namespace tov {
namespace com {
namespace someip {

// Answers from what discovery knows now; a miss starts a search so that an instance that is
// up is known one SD round trip later.
class Someip_service_finder final : public runtime::Service_finder_if {
public:
    Someip_service_finder(const runtime::Someip_settings& settings, std::shared_ptr<Engine_link> link);

    // Throws std::invalid_argument for a service or instance the manifest does not deploy.
    std::vector<zel::com::runtime::Service_handle> find(const zel::com::runtime::Service_id& service_id,
                                                        const zel::com::runtime::Instance_id& instance_id) override;

private:
    const runtime::Someip_settings& settings_;
    std::shared_ptr<Engine_link> link_;
};

}  // namespace someip
}  // namespace com
}  // namespace tov
