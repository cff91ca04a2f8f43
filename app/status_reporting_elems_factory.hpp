#pragma once

#include "app/service_status_if.hpp"
#include "app/stats_service_elems_factory.hpp"
#include "platform/com/runtime/runtime_if.hpp"

#include <memory>

namespace flashtally {
namespace diagnostics {

// The product factory, with a periodic element whose logs also refresh the service status, and a statistics client
// whose search tells the operator when it finds nothing for long.
class Status_reporting_elems_factory : public Stats_service_elems_factory {
public:
    Status_reporting_elems_factory(std::shared_ptr<Service_status_if> status,
                                   tov::com::runtime::Search_warning_settings search_warning);

    std::unique_ptr<Io_stats_extraction_if> create_io_stats_extraction(const std::string& pm_instance_id,
                                                                       const std::atomic<bool>& stop) const override;

    std::unique_ptr<Periodic_stats_if> create_periodic_stats(
        const std::shared_ptr<Stats_annual_supervision_if>& supervision,
        const std::shared_ptr<Stats_logger_if>& logger) const override;

private:
    std::shared_ptr<Service_status_if> status;
    tov::com::runtime::Search_warning_settings search_warning;
};

}  // namespace diagnostics
}  // namespace flashtally
