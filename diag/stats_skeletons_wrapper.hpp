#pragma once

#include "app/stats_skeleton_if.hpp"
#include "diag/application_scid_converter_if.hpp"
#include "diag/stats_adaptive_skeleton.hpp"
#include "diag/stats_budget_skeleton.hpp"
#include "reporting/stats_logger_if.hpp"
#include "supervision/stats_annual_supervision_if.hpp"

#include <memory>
#include <string>

namespace flashtally {
namespace diagnostics {

// The two diagnostic services (DID 0x17F0 and DID 0x17F2) under one own instance
// id, offered and withdrawn together, the 0x17F0 service first.
class Stats_skeletons_wrapper : public Stats_skeleton_if {
public:
    // Creates both services without offering them.
    Stats_skeletons_wrapper(std::shared_ptr<Stats_annual_supervision_if> const& supervision,
                            std::shared_ptr<Stats_logger_if> const& logger,
                            std::shared_ptr<Application_scid_converter_if> const& scid_converter,
                            std::string const& instance_id);

    // Nothing is withdrawn here: the owner calls stop_offer_services() first.
    ~Stats_skeletons_wrapper() override = default;

    Stats_skeletons_wrapper(const Stats_skeletons_wrapper&) = delete;
    Stats_skeletons_wrapper& operator=(const Stats_skeletons_wrapper&) = delete;

    // Runtime failures pass to the caller; a failing 0x17F0 offer leaves 0x17F2 unoffered.
    void offer_services() override;
    void stop_offer_services() override;

private:
    Stats_adaptive_skeleton flash_tally_skeleton;
    Stats_budget_skeleton budget_exceedance_skeleton;
};

}  // namespace diagnostics
}  // namespace flashtally
