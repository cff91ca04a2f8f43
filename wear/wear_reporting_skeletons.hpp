#pragma once

#include "app/stats_skeleton_if.hpp"

#include <memory>

namespace flashtally {
namespace diagnostics {

// The diagnostic services of the budgets, then DID 0x17F4: offered and withdrawn in this order, so the budget
// services behave as they do without the wear service.
class Wear_reporting_skeletons : public Stats_skeleton_if {
public:
    Wear_reporting_skeletons(std::unique_ptr<Stats_skeleton_if> budget_services,
                             std::unique_ptr<Stats_skeleton_if> device_wear_service);

    void offer_services() override;
    void stop_offer_services() override;

private:
    std::unique_ptr<Stats_skeleton_if> budget_services;
    std::unique_ptr<Stats_skeleton_if> device_wear_service;
};

}  // namespace diagnostics
}  // namespace flashtally
