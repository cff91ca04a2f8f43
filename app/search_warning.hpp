#pragma once

#include "app/service_status_if.hpp"
#include "platform/com/runtime/runtime_if.hpp"
#include "stats_client/search_watch_if.hpp"

#include <boost/optional.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace flashtally {
namespace diagnostics {

// Tells the operator, in the log at Warn and in the service status, when the search for the statistics service
// has found nothing for a while: once when it has lasted the time the runtime gives, then at most once per its
// interval while it goes on.
class Search_warning : public Search_watch_if {
public:
    Search_warning(std::shared_ptr<Service_status_if> status, std::string pm_instance_id,
                   tov::com::runtime::Search_warning_settings settings);

    void still_missing() override;

private:
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<Service_status_if> status;
    std::string pm_instance_id;
    tov::com::runtime::Search_warning_settings settings;
    boost::optional<Clock::time_point> started;
    boost::optional<Clock::time_point> last_warning;
};

}  // namespace diagnostics
}  // namespace flashtally
