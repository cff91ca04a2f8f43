#include "app/build_service.hpp"

#include "app/fixed_paths.hpp"
#include "app/service_status.hpp"
#include "app/signal_handler.hpp"
#include "app/stats_service_builder.hpp"
#include "app/status_reporting_elems_factory.hpp"
#include "app/status_reporting_service.hpp"
#include "app/stop_flag.hpp"
#include "app/wear_reporting_elems_factory.hpp"
#include "config/config_reader.hpp"
#include "config/file_reader.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "wear/wear_config_reader.hpp"
#include "wear/wear_elems_builder.hpp"
#include "wear/wear_elems_factory.hpp"

namespace flashtally {
namespace diagnostics {

std::unique_ptr<Stats_service_if> build_service()
{
    // Only needed while the service is assembled; the installed signal handlers stay.
    Signal_handler signal_handler(handle_stop_signal);
    Config_reader config(config_file_path, std::make_unique<File_reader>());
    // What the service does, for systemctl status; outside systemd the reports go nowhere.
    const std::shared_ptr<Service_status_if> status = std::make_shared<Service_status>();
    const Wear_config_reader wear_config(wear_config_file_path, std::make_unique<File_reader>());
    const Wear_elems_factory wear_factory;
    const Wear_elems_builder wear(wear_config, wear_factory, FLASHTALLY_STATE_DIR);
    const Wear_reporting_elems_factory factory(
        status, tov::com::runtime::Component_singleton::get_runtime().search_warning_settings(), wear);
    const Stats_service_builder builder(config, signal_handler, factory);
    return std::make_unique<Status_reporting_service>(builder.build(stop_flag), status, config.get_pm_instance_id());
}

}  // namespace diagnostics
}  // namespace flashtally
