#include "platform/com/src/someip_service_finder.hpp"

#include "platform/com/src/someip_engine.hpp"

#include <utility>

namespace tov {
namespace com {
namespace someip {

Someip_service_finder::Someip_service_finder(const runtime::Someip_settings& settings,
                                             std::shared_ptr<Engine_link> link)
    : settings_(settings), link_(std::move(link))
{
}

std::vector<zel::com::runtime::Service_handle> Someip_service_finder::find(
    const zel::com::runtime::Service_id& service_id, const zel::com::runtime::Instance_id& instance_id)
{
    const runtime::Someip_service_settings& service = settings_.service(service_id.to_string());
    const Instance_key key{service.service_id, settings_.instance_id(instance_id.to_string())};
    std::vector<zel::com::runtime::Service_handle> found;
    std::shared_lock<std::shared_mutex> lock(link_->mutex);
    if (link_->engine == nullptr) {
        return found;
    }
    asio::ip::tcp::endpoint endpoint;
    // An instance whose connection just failed is left out until it offers again. The first search of an
    // instance takes the answer to its FindService along, so a service that is up is found by the first try.
    if (link_->engine->discovery().lookup(key, service.major_version, endpoint, true, true)) {
        found.emplace_back(service_id, instance_id, std::make_shared<Remote_instance>(link_, key, service));
    }
    return found;
}

}  // namespace someip
}  // namespace com
}  // namespace tov
