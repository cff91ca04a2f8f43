#pragma once

#include "app/service_status_if.hpp"
#include "reporting/stats_logger_if.hpp"

#include <memory>

namespace flashtally {
namespace diagnostics {

// The periodic element's statistics logger: logs through the shared logger, then reports the number of
// applications and whether a budget is exceeded, so that the status follows each periodic log.
class Status_reporting_stats_logger : public Stats_logger_if {
public:
    Status_reporting_stats_logger(std::shared_ptr<Stats_logger_if> logger, std::shared_ptr<Service_status_if> status);

    void info_log_stats(const std::vector<Stat_record>& records) override;
    void debug_log_stats(const std::vector<Stat_record>& records) override;

private:
    std::shared_ptr<Stats_logger_if> logger;
    std::shared_ptr<Service_status_if> status;
};

}  // namespace diagnostics
}  // namespace flashtally
