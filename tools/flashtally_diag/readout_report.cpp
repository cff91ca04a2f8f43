#include "tools/flashtally_diag/readout_report.hpp"

#include "binding/skeleton/d_17f0/data_identifier_flashtally.hpp"
#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iomanip>
#include <limits>
#include <map>
#include <sstream>

namespace flashtally {
namespace diag_tool {

namespace {

constexpr std::size_t entry_size = 32;

std::uint64_t read_be64(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value = (value << 8U) | bytes[offset + i];
    }
    return value;
}

// Budget left, negative once exceeded; the difference of two unsigned 64-bit values can need 65 bits.
std::string remaining_text(const Flash_tally_entry& entry)
{
    if (entry.acc_soft_budget >= entry.total_writes) {
        return std::to_string(entry.acc_soft_budget - entry.total_writes);
    }
    return "-" + std::to_string(entry.total_writes - entry.acc_soft_budget);
}

nlohmann::json remaining_json(const Flash_tally_entry& entry)
{
    if (entry.acc_soft_budget >= entry.total_writes) {
        return entry.acc_soft_budget - entry.total_writes;
    }
    const std::uint64_t over = entry.total_writes - entry.acc_soft_budget;
    if (over <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return -static_cast<std::int64_t>(over);
    }
    return -static_cast<double>(over);
}

// Percent of the accumulated soft budget written so far; none without a budget.
bool used_percent(const Flash_tally_entry& entry, double& percent)
{
    if (entry.acc_soft_budget == 0) {
        return false;
    }
    percent = static_cast<double>(entry.total_writes) / static_cast<double>(entry.acc_soft_budget) * 100.0;
    return true;
}

}  // namespace

std::vector<Flash_tally_entry> decode_flash_tally_answer(const std::vector<std::uint8_t>& payload)
{
    using Read = quon::services::diag::d_17f0::DataIdentifier_FlashTally::Read;
    Read::Output output;
    try {
        output = Read::deserialize_output(payload);
    } catch (const std::exception& error) {
        throw Malformed_answer(std::string("DID 0x17F0 answer cannot be decoded: ") + error.what());
    }
    if (output.entries.size() % entry_size != 0) {
        throw Malformed_answer("DID 0x17F0 answer holds " + std::to_string(output.entries.size()) +
                               " entry bytes, not a multiple of 32");
    }
    const std::size_t count = output.entries.size() / entry_size;
    if (count != output.entry_count[0]) {
        throw Malformed_answer("DID 0x17F0 answer announces " + std::to_string(output.entry_count[0]) +
                               " entries but holds " + std::to_string(count));
    }
    std::vector<Flash_tally_entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = i * entry_size;
        entries.push_back(Flash_tally_entry{read_be64(output.entries, offset), read_be64(output.entries, offset + 8),
                                            read_be64(output.entries, offset + 16),
                                            read_be64(output.entries, offset + 24)});
    }
    return entries;
}

bool decode_budget_answer(const std::vector<std::uint8_t>& payload)
{
    if (payload.size() != 1) {
        throw Malformed_answer("DID 0x17F2 answer is " + std::to_string(payload.size()) + " bytes long, not 1");
    }
    if (payload[0] > 1) {
        throw Malformed_answer("DID 0x17F2 answer holds " + hex_payload(payload) + ", neither 00 nor 01");
    }
    return payload[0] == 1;
}

std::string flash_tally_table(const std::vector<Flash_tally_entry>& entries)
{
    std::ostringstream out;
    out << "DID 0x17F0: " << entries.size() << (entries.size() == 1 ? " application" : " applications") << "\n";
    out << std::right << std::setw(20) << "SCID" << std::setw(22) << "acc soft budget" << std::setw(22)
        << "total writes" << std::setw(22) << "session writes" << std::setw(22) << "remaining budget" << std::setw(10)
        << "used"
        << "\n";
    for (const auto& entry : entries) {
        double percent = 0;
        std::string used = "-";
        if (used_percent(entry, percent)) {
            char text[32];
            std::snprintf(text, sizeof(text), "%.1f%%", percent);
            used = text;
        }
        out << std::setw(20) << entry.scid << std::setw(22) << entry.acc_soft_budget << std::setw(22)
            << entry.total_writes << std::setw(22) << entry.session_writes << std::setw(22) << remaining_text(entry)
            << std::setw(10) << used << "\n";
    }
    return out.str();
}

std::string flash_tally_json(const std::vector<Flash_tally_entry>& entries)
{
    nlohmann::json applications = nlohmann::json::array();
    for (const auto& entry : entries) {
        double percent = 0;
        nlohmann::json used = nullptr;
        if (used_percent(entry, percent)) {
            used = percent;
        }
        applications.push_back({{"scid", entry.scid},
                                {"acc_soft_budget", entry.acc_soft_budget},
                                {"total_writes", entry.total_writes},
                                {"session_writes", entry.session_writes},
                                {"remaining_budget", remaining_json(entry)},
                                {"used_percent", used}});
    }
    return nlohmann::json{{"did", "0x17F0"}, {"applications", applications}}.dump() + "\n";
}

std::string budget_text(bool exceeded)
{
    return std::string("DID 0x17F2: budget exceeded: ") + (exceeded ? "yes" : "no") + "\n";
}

std::string budget_json(bool exceeded)
{
    return nlohmann::json{{"did", "0x17F2"}, {"budget_exceeded", exceeded}}.dump() + "\n";
}

std::string hex_payload(const std::vector<std::uint8_t>& payload)
{
    std::string text;
    char digits[4];
    for (std::uint8_t byte : payload) {
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        if (!text.empty()) {
            text += ' ';
        }
        text += digits;
    }
    return text;
}

std::string response_code_name(std::uint8_t code)
{
    static const std::map<std::uint8_t, const char*> names{
        {0x10, "generalReject"},
        {0x11, "serviceNotSupported"},
        {0x12, "subFunctionNotSupported"},
        {0x13, "incorrectMessageLengthOrInvalidFormat"},
        {0x14, "responseTooLong"},
        {0x21, "busyRepeatRequest"},
        {0x22, "conditionsNotCorrect"},
        {0x24, "requestSequenceError"},
        {0x25, "noResponseFromSubnetComponent"},
        {0x26, "failurePreventsExecutionOfRequestedAction"},
        {0x31, "requestOutOfRange"},
        {0x33, "securityAccessDenied"},
        {0x35, "invalidKey"},
        {0x36, "exceedNumberOfAttempts"},
        {0x37, "requiredTimeDelayNotExpired"},
        {0x70, "uploadDownloadNotAccepted"},
        {0x71, "transferDataSuspended"},
        {0x72, "generalProgrammingFailure"},
        {0x73, "wrongBlockSequenceCounter"},
        {0x78, "requestCorrectlyReceived-ResponsePending"},
        {0x7E, "subFunctionNotSupportedInActiveSession"},
        {0x7F, "serviceNotSupportedInActiveSession"},
    };
    const auto found = names.find(code);
    return found != names.end() ? found->second : "unknown";
}

}  // namespace diag_tool
}  // namespace flashtally
