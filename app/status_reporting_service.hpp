#pragma once

#include "app/service_status_if.hpp"
#include "app/stats_service_if.hpp"

#include <memory>
#include <string>

namespace flashtally {
namespace diagnostics {

// The service as it runs, with a status report as each phase begins: waiting for the statistics service (while
// init() searches for it), serving (once it returns), stopping (as shutdown() begins). Owns the service; its
// destruction is the service's.
class Status_reporting_service : public Stats_service_if {
public:
    Status_reporting_service(std::unique_ptr<Stats_service_if> service, std::shared_ptr<Service_status_if> status,
                             const std::string& pm_instance_id);

    void init() override;
    void run() override;
    void shutdown() override;

private:
    std::shared_ptr<Service_status_if> status;
    std::unique_ptr<Stats_service_if> service;
    std::string pm_instance_id;
};

}  // namespace diagnostics
}  // namespace flashtally
