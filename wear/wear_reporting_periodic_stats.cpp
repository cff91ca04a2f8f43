#include "wear/wear_reporting_periodic_stats.hpp"

#include <utility>

namespace flashtally {
namespace diagnostics {

Wear_reporting_periodic_stats::Wear_reporting_periodic_stats(std::unique_ptr<Periodic_stats_if> periodic_stats,
                                                             std::unique_ptr<Device_wear_logger_if> wear_logger)
    : periodic_stats(std::move(periodic_stats)), wear_logger(std::move(wear_logger))
{
}

void Wear_reporting_periodic_stats::log_stats()
{
    periodic_stats->log_stats();
    wear_logger->log_device_wear();
}

}  // namespace diagnostics
}  // namespace flashtally
