#include "app/status_reporting_stats_logger.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace flashtally {
namespace diagnostics {

Status_reporting_stats_logger::Status_reporting_stats_logger(std::shared_ptr<Stats_logger_if> logger,
                                                             std::shared_ptr<Service_status_if> status)
    : logger(std::move(logger)), status(std::move(status))
{
}

void Status_reporting_stats_logger::info_log_stats(const std::vector<Stat_record>& records)
{
    logger->info_log_stats(records);
    // A failed statistics request reaches the log as no records at all.
    if (records.empty()) {
        status->report("Serving; no application statistics at the last periodic log");
        return;
    }
    const bool exceeded = std::any_of(records.begin(), records.end(), soft_budget_exceeded);
    status->report("Serving " + std::to_string(records.size()) +
                   (records.size() == 1 ? " application; " : " applications; ") +
                   (exceeded ? "a budget is exceeded" : "no budget exceeded"));
}

void Status_reporting_stats_logger::debug_log_stats(const std::vector<Stat_record>& records)
{
    logger->debug_log_stats(records);
}

}  // namespace diagnostics
}  // namespace flashtally
