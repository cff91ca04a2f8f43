#pragma once

#include "app/periodic_stats_if.hpp"
#include "wear/device_wear_logger_if.hpp"

#include <memory>

namespace flashtally {
namespace diagnostics {

// The periodic pass, then the wear line: the wear of the flash comes after the statistics of a period, never
// between them.
class Wear_reporting_periodic_stats : public Periodic_stats_if {
public:
    Wear_reporting_periodic_stats(std::unique_ptr<Periodic_stats_if> periodic_stats,
                                  std::unique_ptr<Device_wear_logger_if> wear_logger);

    void log_stats() override;

private:
    std::unique_ptr<Periodic_stats_if> periodic_stats;
    std::unique_ptr<Device_wear_logger_if> wear_logger;
};

}  // namespace diagnostics
}  // namespace flashtally
