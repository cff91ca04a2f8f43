#pragma once

#include "app/non_periodic_stats_if.hpp"
#include "reporting/stats_logger_if.hpp"
#include "supervision/stats_annual_supervision_if.hpp"

#include <memory>

namespace flashtally {
namespace diagnostics {

// Logs the statistics a last time at shutdown. A failing statistics service is passed on to the lifecycle, which
// then ends the process with a failure status instead of reporting an orderly end.
class Non_periodic_stats : public Non_periodic_stats_if {
public:
    Non_periodic_stats(const std::shared_ptr<Stats_annual_supervision_if>& supervision,
                       const std::shared_ptr<Stats_logger_if>& logger);

    void on_shutdown() override;

private:
    std::shared_ptr<Stats_annual_supervision_if> supervision;
    std::shared_ptr<Stats_logger_if> logger;
};

}  // namespace diagnostics
}  // namespace flashtally
