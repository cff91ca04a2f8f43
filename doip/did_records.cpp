#include "doip/did_records.hpp"

#include "binding/skeleton/d_17f0/data_identifier_flashtally.hpp"
#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance.hpp"

#include <stdexcept>

namespace flashtally {
namespace doip {

namespace {

using Flash_tally = quon::services::diag::d_17f0::DataIdentifier_FlashTally;
using Budget_exceedance = quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance;

bool is_flash_tally(const std::string& service_id) { return service_id == Flash_tally::service_id; }
bool is_budget_exceedance(const std::string& service_id) { return service_id == Budget_exceedance::service_id; }

[[noreturn]] void unknown_service(const std::string& service_id)
{
    throw std::invalid_argument("no data record layout for service " + service_id);
}

}  // namespace

bool has_record_layout(const std::string& service_id)
{
    return is_flash_tally(service_id) || is_budget_exceedance(service_id);
}

std::vector<std::uint8_t> data_record(const std::string& service_id, const std::vector<std::uint8_t>& read_answer)
{
    try {
        if (is_flash_tally(service_id)) {
            const auto output = Flash_tally::Read::deserialize_output(read_answer);
            std::vector<std::uint8_t> record(output.entry_count.begin(), output.entry_count.end());
            record.insert(record.end(), output.entries.begin(), output.entries.end());
            return record;
        }
        if (is_budget_exceedance(service_id)) {
            return {Budget_exceedance::Read::deserialize_output(read_answer).budget_exceeded};
        }
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("malformed answer: ") + error.what());
    }
    unknown_service(service_id);
}

std::uint8_t failure_response_code(const std::string& service_id, const std::vector<std::uint8_t>& error_payload)
{
    try {
        if (is_flash_tally(service_id)) {
            return Flash_tally::UDSServiceFailed(error_payload).response_code;
        }
        if (is_budget_exceedance(service_id)) {
            return Budget_exceedance::UDSServiceFailed(error_payload).response_code;
        }
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("malformed error answer: ") + error.what());
    }
    unknown_service(service_id);
}

}  // namespace doip
}  // namespace flashtally
