#include "app/status_reporting_elems_factory.hpp"

#include "app/periodic_stats_if.hpp"
#include "app/status_reporting_stats_logger.hpp"

#include <utility>

namespace flashtally {
namespace diagnostics {

Status_reporting_elems_factory::Status_reporting_elems_factory(std::shared_ptr<Service_status_if> status)
    : status(std::move(status))
{
}

std::unique_ptr<Periodic_stats_if> Status_reporting_elems_factory::create_periodic_stats(
    const std::shared_ptr<Stats_annual_supervision_if>& supervision,
    const std::shared_ptr<Stats_logger_if>& logger) const
{
    return Stats_service_elems_factory::create_periodic_stats(
        supervision, std::make_shared<Status_reporting_stats_logger>(logger, status));
}

}  // namespace diagnostics
}  // namespace flashtally
