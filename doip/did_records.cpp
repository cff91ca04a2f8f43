#include "doip/did_records.hpp"

#include "binding/skeleton/d_17f0/data_identifier_flashtally.hpp"
#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance.hpp"
#include "binding/skeleton/d_17f4/data_identifier_emmc_device_wear.hpp"

#include <algorithm>

namespace flashtally {
namespace doip {

namespace {

using Flash_tally = quon::services::diag::d_17f0::DataIdentifier_FlashTally;
using Budget_exceedance = quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance;
using Device_wear = quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear;

template <typename Interface>
std::vector<std::uint8_t> read_request()
{
    std::vector<std::uint8_t> request;
    Interface::Read::serialize_arguments({}, request);
    return request;
}

template <typename Interface>
std::uint8_t failure_response_code(const std::vector<std::uint8_t>& error_payload)
{
    return typename Interface::UDSServiceFailed(error_payload).response_code;
}

// The entry count, then the 32-byte entries, without their length fields.
std::vector<std::uint8_t> flash_tally_record(const std::vector<std::uint8_t>& read_answer)
{
    const auto output = Flash_tally::Read::deserialize_output(read_answer);
    // Sized once and filled by index: GCC 12 at -O2 sees a false overflow in growing a one-byte vector.
    std::vector<std::uint8_t> record(output.entry_count.size() + output.entries.size());
    record[0] = output.entry_count[0];
    std::copy(output.entries.begin(), output.entries.end(), record.begin() + 1);
    return record;
}

std::vector<std::uint8_t> budget_exceedance_record(const std::vector<std::uint8_t>& read_answer)
{
    return {Budget_exceedance::Read::deserialize_output(read_answer).budget_exceeded};
}

// The 19-byte record as it is: it has no length fields.
std::vector<std::uint8_t> device_wear_record(const std::vector<std::uint8_t>& read_answer)
{
    std::vector<std::uint8_t> record;
    Device_wear::Read::serialize_output(Device_wear::Read::deserialize_output(read_answer), record);
    return record;
}

const Record_layout layouts[] = {
    {Flash_tally::service_id, Flash_tally::Read::method_id, read_request<Flash_tally>, flash_tally_record,
     failure_response_code<Flash_tally>},
    {Budget_exceedance::service_id, Budget_exceedance::Read::method_id, read_request<Budget_exceedance>,
     budget_exceedance_record, failure_response_code<Budget_exceedance>},
    {Device_wear::service_id, Device_wear::Read::method_id, read_request<Device_wear>, device_wear_record,
     failure_response_code<Device_wear>},
};

}  // namespace

const Record_layout* record_layout(const std::string& service_id)
{
    for (const Record_layout& layout : layouts) {
        if (service_id == layout.service_id) {
            return &layout;
        }
    }
    return nullptr;
}

}  // namespace doip
}  // namespace flashtally
