#pragma once

#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance.hpp"
#include "binding/skeleton/data_identifier_skeleton.hpp"

namespace quon {
namespace services {
namespace diag {
namespace d_17f2 {
namespace skeleton {

// Base of the DID 0x17F2 service.
class DataIdentifier_EMMCBudgetExceedanceSkeleton
    : public Data_identifier_skeleton<DataIdentifier_EMMCBudgetExceedance> {
public:
    using Data_identifier_skeleton::Data_identifier_skeleton;
};

}  // namespace skeleton
}  // namespace d_17f2
}  // namespace diag
}  // namespace services
}  // namespace quon
