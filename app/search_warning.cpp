#include "app/search_warning.hpp"

#include "app/fixed_paths.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "platform/log/logging.hpp"

#include <cstdint>
#include <utility>

namespace flashtally {
namespace diagnostics {

Search_warning::Search_warning(std::shared_ptr<Service_status_if> status, std::string pm_instance_id,
                               tov::com::runtime::Search_warning_settings settings)
    : status(std::move(status)), pm_instance_id(std::move(pm_instance_id)), settings(std::move(settings))
{
}

void Search_warning::still_missing()
{
    const Clock::time_point now = Clock::now();
    if (!started) {
        started = now;
    }
    if (settings.after.count() == 0 || now - *started < settings.after ||
        (last_warning && now - *last_warning < settings.interval)) {
        return;
    }
    last_warning = now;
    const auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *started).count());
    const std::uint32_t port = settings.sd_port;
    ara::log::LogWarn() << "Statistics service not found: instance" << pm_instance_id << "searched for" << seconds
                        << "s on SOME/IP-SD port" << port << "of interface" << settings.interface_address
                        << "and group" << settings.multicast_address
                        << "- check that the persistency manager runs and offers it there, that \"pm_instance_id\" in"
                        << config_file_path << "names its instance, and that \"interface_address\" and \"sd\" in"
                        << tov::com::runtime::default_someip_manifest_path() << "match its network";
    status->report("Waiting for the statistics service, instance " + pm_instance_id + ": not found for " +
                   std::to_string(seconds) + " s on SOME/IP-SD port " + std::to_string(port) + " of interface " +
                   settings.interface_address);
}

}  // namespace diagnostics
}  // namespace flashtally
