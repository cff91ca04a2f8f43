#pragma once

#include "app/periodic_stats_if.hpp"
#include "reporting/stats_logger_if.hpp"
#include "supervision/stats_annual_supervision_if.hpp"

#include <memory>

namespace flashtally {
namespace diagnostics {

// Logs the statistics once per pass of the main loop. A failing statistics service costs one empty pass only.
class Periodic_stats : public Periodic_stats_if {
public:
    Periodic_stats(const std::shared_ptr<Stats_annual_supervision_if>& supervision,
                   const std::shared_ptr<Stats_logger_if>& logger);

    void log_stats() override;

private:
    std::shared_ptr<Stats_annual_supervision_if> supervision;
    std::shared_ptr<Stats_logger_if> logger;
};

}  // namespace diagnostics
}  // namespace flashtally
