#include "supervision/exceedance_warning.hpp"

#include "platform/log/logging.hpp"
#include "supervision/stats_context.hpp"

namespace flashtally {
namespace diagnostics {

void Exceedance_warning::warn_once(const std::vector<Stat_record>& records)
{
    for (const Stat_record& record : records) {
        if (!soft_budget_exceeded(record)) {
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(warned_mutex);
            if (!warned.insert(record.app_name).second) {
                continue;
            }
        }
        // The statistics logger's context, asked for only when there is something to warn about.
        const ara::log::Logger& logger = ara::log::CreateLogger(stats_context_id, stats_context_description);
        ara::log::LogStream(ara::log::LogLevel::kWarn, logger)
            << "Soft budget exceeded by application" << record.app_name << "total writes:" << record.total_write
            << "accumulated soft budget:" << record.acc_limits.soft_limit << "year of use:" << record.years_in_use;
    }
}

}  // namespace diagnostics
}  // namespace flashtally
