#include "reporting/periodic_stats.hpp"

namespace flashtally {
namespace diagnostics {

Periodic_stats::Periodic_stats(const std::shared_ptr<Stats_annual_supervision_if>& supervision,
                               const std::shared_ptr<Stats_logger_if>& logger)
    : supervision(supervision), logger(logger)
{
}

void Periodic_stats::log_stats()
{
    logger->info_log_stats(supervision->get_stats_safe());
    // Bookings that could not be made durable (a read-only storage) are retried once per period.
    supervision->retry_bookings();
}

}  // namespace diagnostics
}  // namespace flashtally
