#pragma once

#include "app/stats_skeleton_if.hpp"

namespace flashtally {
namespace diagnostics {

// Stands in for the diagnostic services when no own instance id is configured.
class Empty_stats_skeleton : public Stats_skeleton_if {
public:
    void offer_services() override;
    void stop_offer_services() override;
};

}  // namespace diagnostics
}  // namespace flashtally
