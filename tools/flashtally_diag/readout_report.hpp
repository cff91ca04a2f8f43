#pragma once

#include "tools/flashtally_diag/application_names.hpp"

#include <boost/optional.hpp>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace flashtally {
namespace diag_tool {

// A reply that does not have the layout of its DID.
class Malformed_answer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One application of a DID 0x17F0 answer.
struct Flash_tally_entry {
    std::uint64_t scid;
    std::uint64_t acc_soft_budget;
    std::uint64_t total_writes;
    std::uint64_t session_writes;
};

// A DID 0x17F4 answer; none where the record marks a value unknown.
struct Device_wear_answer {
    boost::optional<std::uint8_t> life_time_estimate_a;
    boost::optional<std::uint8_t> life_time_estimate_b;
    boost::optional<std::uint8_t> pre_eol_info;
    boost::optional<std::uint64_t> file_system_lifetime_written_kib;
    boost::optional<std::uint64_t> device_written_since_boot_kib;
};

// Throw Malformed_answer with what is wrong.
std::vector<Flash_tally_entry> decode_flash_tally_answer(const std::vector<std::uint8_t>& payload);
bool decode_budget_answer(const std::vector<std::uint8_t>& payload);
Device_wear_answer decode_device_wear_answer(const std::vector<std::uint8_t>& payload);

// A table with the application names, the remaining budget and the share of the budget used, then the
// applications over their soft budget.
std::string flash_tally_table(const std::vector<Flash_tally_entry>& entries, const Application_names& names);
std::string budget_text(bool exceeded);
// One line per value with what it means; unknown values say so.
std::string device_wear_table(const Device_wear_answer& answer);

// JSON answers, each with the time it arrived (RFC 3339, UTC); keys in a fixed order, integers exact.
std::string flash_tally_json(const std::vector<Flash_tally_entry>& entries, const Application_names& names,
                             std::chrono::system_clock::time_point answered);
std::string budget_json(bool exceeded, std::chrono::system_clock::time_point answered);
std::string device_wear_json(const Device_wear_answer& answer, std::chrono::system_clock::time_point answered);
std::string cancel_json(const std::string& did, std::chrono::system_clock::time_point answered);
std::string negative_response_json(const std::string& did, std::uint8_t response_code,
                                   std::chrono::system_clock::time_point answered);

// "2025-03-01T10:15:02Z"
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// "00 00 00 01 11"
std::string hex_payload(const std::vector<std::uint8_t>& payload);
// The ISO 14229-1 name of a negative response code, e.g. "serviceNotSupported".
std::string response_code_name(std::uint8_t code);

}  // namespace diag_tool
}  // namespace flashtally
