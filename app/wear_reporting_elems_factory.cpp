#include "app/wear_reporting_elems_factory.hpp"

#include "app/periodic_stats_if.hpp"
#include "wear/wear_reporting_periodic_stats.hpp"
#include "wear/wear_reporting_skeletons.hpp"

#include <utility>

namespace flashtally {
namespace diagnostics {

Wear_reporting_elems_factory::Wear_reporting_elems_factory(std::shared_ptr<Service_status_if> status,
                                                           tov::com::runtime::Search_warning_settings search_warning,
                                                           const Wear_elems_builder& wear)
    : Status_reporting_elems_factory(std::move(status), std::move(search_warning)), wear(wear)
{
}

std::unique_ptr<Periodic_stats_if> Wear_reporting_elems_factory::create_periodic_stats(
    const std::shared_ptr<Stats_annual_supervision_if>& supervision,
    const std::shared_ptr<Stats_logger_if>& logger) const
{
    return std::make_unique<Wear_reporting_periodic_stats>(
        Status_reporting_elems_factory::create_periodic_stats(supervision, logger), wear.create_device_wear_logger());
}

std::unique_ptr<Stats_skeleton_if> Wear_reporting_elems_factory::create_stats_skeleton(
    const std::shared_ptr<Stats_annual_supervision_if>& supervision, const std::shared_ptr<Stats_logger_if>& logger,
    const std::shared_ptr<Application_scid_converter_if>& scid_converter, const std::string& own_instance_id) const
{
    return std::make_unique<Wear_reporting_skeletons>(
        Status_reporting_elems_factory::create_stats_skeleton(supervision, logger, scid_converter, own_instance_id),
        wear.create_device_wear_skeleton());
}

std::unique_ptr<Stats_skeleton_if> Wear_reporting_elems_factory::create_empty_stats_skeleton() const
{
    return std::make_unique<Wear_reporting_skeletons>(Status_reporting_elems_factory::create_empty_stats_skeleton(),
                                                      wear.create_device_wear_skeleton());
}

}  // namespace diagnostics
}  // namespace flashtally
