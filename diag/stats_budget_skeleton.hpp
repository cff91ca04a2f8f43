#pragma once

#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance_skeleton.hpp"
#include "supervision/stats_annual_supervision_if.hpp"

#include <map>
#include <memory>
#include <string>

namespace flashtally {
namespace diagnostics {

// DID 0x17F2: 1 when some application has written more than its accumulated
// soft budget, else 0.
class Stats_budget_skeleton
    : public quon::services::diag::d_17f2::skeleton::DataIdentifier_EMMCBudgetExceedanceSkeleton {
public:
    using Interface = quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance;

    Stats_budget_skeleton(std::shared_ptr<Stats_annual_supervision_if> const& supervision,
                          std::string const& instance_id);
    // Ends the calls before the members they use go, also when the owner did not withdraw the offer first.
    ~Stats_budget_skeleton() override { end_calls(); }

    zel::com::Future<void> Cancel(std::map<std::string, std::string> const& arguments) override;
    // Always answers with a ready future; every failure becomes UDSServiceFailed (0x11).
    zel::com::Future<Interface::Read::Output> Read(std::map<std::string, std::string> const& arguments) override;

private:
    std::shared_ptr<Stats_annual_supervision_if> supervision;
};

}  // namespace diagnostics
}  // namespace flashtally
