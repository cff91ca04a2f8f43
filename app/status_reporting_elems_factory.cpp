#include "app/status_reporting_elems_factory.hpp"

#include "app/periodic_stats_if.hpp"
#include "app/search_warning.hpp"
#include "app/status_reporting_stats_logger.hpp"
#include "stats_client/io_stats_extraction.hpp"

#include <utility>

namespace flashtally {
namespace diagnostics {

Status_reporting_elems_factory::Status_reporting_elems_factory(
    std::shared_ptr<Service_status_if> status, tov::com::runtime::Search_warning_settings search_warning)
    : status(std::move(status)), search_warning(std::move(search_warning))
{
}

std::unique_ptr<Io_stats_extraction_if> Status_reporting_elems_factory::create_io_stats_extraction(
    const std::string& pm_instance_id, const std::atomic<bool>& stop) const
{
    return std::make_unique<Io_stats_extraction>(
        pm_instance_id, stop, std::make_shared<Search_warning>(status, pm_instance_id, search_warning));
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
