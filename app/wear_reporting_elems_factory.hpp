#pragma once

#include "app/service_status_if.hpp"
#include "app/status_reporting_elems_factory.hpp"
#include "wear/wear_elems_builder.hpp"

#include <memory>

namespace flashtally {
namespace diagnostics {

// The status reporting factory, whose periodic element also logs the wear of the flash device and whose
// diagnostic services are followed by DID 0x17F4, as the wear configuration asks; without one both additions are
// empty elements.
class Wear_reporting_elems_factory : public Status_reporting_elems_factory {
public:
    // The builder must outlive the factory.
    Wear_reporting_elems_factory(std::shared_ptr<Service_status_if> status,
                                 tov::com::runtime::Search_warning_settings search_warning,
                                 const Wear_elems_builder& wear);

    std::unique_ptr<Periodic_stats_if> create_periodic_stats(
        const std::shared_ptr<Stats_annual_supervision_if>& supervision,
        const std::shared_ptr<Stats_logger_if>& logger) const override;
    std::unique_ptr<Stats_skeleton_if> create_stats_skeleton(
        const std::shared_ptr<Stats_annual_supervision_if>& supervision, const std::shared_ptr<Stats_logger_if>& logger,
        const std::shared_ptr<Application_scid_converter_if>& scid_converter,
        const std::string& own_instance_id) const override;
    std::unique_ptr<Stats_skeleton_if> create_empty_stats_skeleton() const override;

private:
    const Wear_elems_builder& wear;
};

}  // namespace diagnostics
}  // namespace flashtally
