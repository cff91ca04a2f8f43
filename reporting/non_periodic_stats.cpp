#include "reporting/non_periodic_stats.hpp"

namespace flashtally {
namespace diagnostics {

Non_periodic_stats::Non_periodic_stats(const std::shared_ptr<Stats_annual_supervision_if>& supervision,
                                       const std::shared_ptr<Stats_logger_if>& logger)
    : supervision(supervision), logger(logger)
{
}

void Non_periodic_stats::on_shutdown()
{
    logger->info_log_stats(supervision->get_stats());
}

}  // namespace diagnostics
}  // namespace flashtally
