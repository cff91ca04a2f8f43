#include "doip/did_table.hpp"

#include "binding/skeleton/d_17f0/data_identifier_flashtally.hpp"
#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance.hpp"

namespace flashtally {
namespace doip {

Did_table default_did_table(const std::string& instance_id)
{
    return {{0x17F0, quon::services::diag::d_17f0::DataIdentifier_FlashTally::service_id, instance_id},
            {0x17F2, quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance::service_id, instance_id}};
}

}  // namespace doip
}  // namespace flashtally
