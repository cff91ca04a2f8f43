#include "wear/wear_reporting_skeletons.hpp"

#include <utility>

namespace flashtally {
namespace diagnostics {

Wear_reporting_skeletons::Wear_reporting_skeletons(std::unique_ptr<Stats_skeleton_if> budget_services,
                                                   std::unique_ptr<Stats_skeleton_if> device_wear_service)
    : budget_services(std::move(budget_services)), device_wear_service(std::move(device_wear_service))
{
}

void Wear_reporting_skeletons::offer_services()
{
    budget_services->offer_services();
    device_wear_service->offer_services();
}

void Wear_reporting_skeletons::stop_offer_services()
{
    budget_services->stop_offer_services();
    device_wear_service->stop_offer_services();
}

}  // namespace diagnostics
}  // namespace flashtally
