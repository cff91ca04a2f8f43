#pragma once

#include "app/stats_skeleton_if.hpp"

namespace flashtally {
namespace diagnostics {

// Stands in for DID 0x17F4 when it is not to be offered.
class Empty_device_wear_skeleton : public Stats_skeleton_if {
public:
    void offer_services() override;
    void stop_offer_services() override;
};

}  // namespace diagnostics
}  // namespace flashtally
