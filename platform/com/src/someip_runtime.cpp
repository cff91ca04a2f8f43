#include "platform/com/src/someip_runtime.hpp"

#include <utility>

namespace tov {
namespace com {
namespace someip {

Someip_runtime::Someip_runtime(const runtime::Someip_settings& settings)
    : engine_(std::make_unique<Someip_engine>(settings)),
      link_(std::make_shared<Engine_link>()),
      pools_(std::make_unique<runtime::Thread_pool_factory>(engine_->settings().pool_size)),
      finder_(engine_->settings(), link_)
{
    link_->engine = engine_.get();
}

Someip_runtime::~Someip_runtime()
{
    {
        std::unique_lock<std::shared_mutex> lock(link_->mutex);
        link_->engine = nullptr;
    }
    // Calls still queued in the pool then end at once instead of waiting for the network.
    engine_->shutdown();
    pools_.reset();
    engine_.reset();
}

void Someip_runtime::check_provided(const zel::com::runtime::Service_id& service_id,
                                    const zel::com::runtime::Instance_id& instance_id)
{
    engine_->settings().service(service_id.to_string());
    engine_->settings().instance_id(instance_id.to_string());
}

void Someip_runtime::start_offer(cpp_binding::skeleton::Pport& port)
{
    const runtime::Someip_service_settings& service = engine_->settings().service(port.service_id().to_string());
    engine_->start_offer(port, service, engine_->settings().instance_id(port.instance_id().to_string()));
}

void Someip_runtime::stop_offer(cpp_binding::skeleton::Pport& port) { engine_->stop_offer(port); }

runtime::Search_warning_settings Someip_runtime::search_warning_settings() const
{
    const runtime::Someip_settings& settings = engine_->settings();
    return runtime::Search_warning_settings{settings.search_warning_after, settings.search_warning_interval,
                                            settings.interface_address, settings.sd_multicast_address,
                                            settings.sd_port};
}

}  // namespace someip
}  // namespace com
}  // namespace tov

namespace tov {
namespace com {
namespace runtime {

std::shared_ptr<Runtime_if> make_someip_runtime(const Someip_settings& settings)
{
    return std::make_shared<someip::Someip_runtime>(settings);
}

}  // namespace runtime
}  // namespace com
}  // namespace tov
