#include "doip/did_table.hpp"

#include "binding/skeleton/d_17f0/data_identifier_flashtally.hpp"
#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance.hpp"
#include "doip/hex_text.hpp"

#include <stdexcept>

namespace flashtally {
namespace doip {

Did_table default_did_table(const std::string& instance_id)
{
    return {{0x17F0, quon::services::diag::d_17f0::DataIdentifier_FlashTally::service_id, instance_id},
            {0x17F2, quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance::service_id, instance_id}};
}

void check_against_manifest(const Did_table& table, const tov::com::runtime::Someip_settings& settings)
{
    for (const Did_entry& entry : table) {
        try {
            settings.service(entry.service_id);
            settings.instance_id(entry.instance_id);
        } catch (const std::invalid_argument& error) {
            throw std::runtime_error("DID " + hex16(entry.did) + ": " + error.what());
        }
    }
}

}  // namespace doip
}  // namespace flashtally
