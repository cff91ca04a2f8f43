#pragma once

#include "app/service_status_if.hpp"
#include "app/stats_service_elems_factory.hpp"

#include <memory>

namespace flashtally {
namespace diagnostics {

// The product factory, with a periodic element whose logs also refresh the service status.
class Status_reporting_elems_factory : public Stats_service_elems_factory {
public:
    explicit Status_reporting_elems_factory(std::shared_ptr<Service_status_if> status);

    std::unique_ptr<Periodic_stats_if> create_periodic_stats(
        const std::shared_ptr<Stats_annual_supervision_if>& supervision,
        const std::shared_ptr<Stats_logger_if>& logger) const override;

private:
    std::shared_ptr<Service_status_if> status;
};

}  // namespace diagnostics
}  // namespace flashtally
