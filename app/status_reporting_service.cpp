#include "app/status_reporting_service.hpp"

#include <utility>

namespace flashtally {
namespace diagnostics {

Status_reporting_service::Status_reporting_service(std::unique_ptr<Stats_service_if> service,
                                                   std::shared_ptr<Service_status_if> status,
                                                   const std::string& pm_instance_id)
    : status(std::move(status)), service(std::move(service)), pm_instance_id(pm_instance_id)
{
}

void Status_reporting_service::init()
{
    // The search has no time limit: this is what a technician sees while the platform's service is missing.
    status->report("Waiting for the statistics service, instance " + pm_instance_id);
    service->init();
    status->report("Serving; no statistics logged yet");
}

void Status_reporting_service::run() { service->run(); }

void Status_reporting_service::shutdown()
{
    status->report("Stopping: final statistics log");
    service->shutdown();
}

}  // namespace diagnostics
}  // namespace flashtally
