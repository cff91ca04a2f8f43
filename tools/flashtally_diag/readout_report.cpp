#include "tools/flashtally_diag/readout_report.hpp"

#include "binding/skeleton/d_17f0/data_identifier_flashtally.hpp"
#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance.hpp"
#include "binding/skeleton/d_17f4/data_identifier_emmc_device_wear.hpp"
#include "cli/command_line.hpp"

#include <boost/optional.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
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

// Signed, as the DATA lines show it; a deficit beyond the signed 64-bit range, which no real counter reaches, is
// held at its lowest value.
std::int64_t remaining_number(const Flash_tally_entry& entry)
{
    if (entry.acc_soft_budget >= entry.total_writes) {
        const std::uint64_t left = entry.acc_soft_budget - entry.total_writes;
        return static_cast<std::int64_t>(std::min<std::uint64_t>(left, std::numeric_limits<std::int64_t>::max()));
    }
    const std::uint64_t over = entry.total_writes - entry.acc_soft_budget;
    constexpr auto largest_deficit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    return over >= largest_deficit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(over);
}

// Percent of the accumulated soft budget written so far, to one decimal; none without a budget.
boost::optional<double> used_percent(const Flash_tally_entry& entry)
{
    if (entry.acc_soft_budget == 0) {
        return boost::none;
    }
    const double percent =
        static_cast<double>(entry.total_writes) / static_cast<double>(entry.acc_soft_budget) * 100.0;
    return std::round(percent * 10.0) / 10.0;
}

std::string used_text(const Flash_tally_entry& entry)
{
    const auto percent = used_percent(entry);
    if (!percent) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f%%", *percent);
    return text;
}

bool over_budget(const Flash_tally_entry& entry) { return entry.total_writes > entry.acc_soft_budget; }

std::string name_text(const Flash_tally_entry& entry, const Application_names& names)
{
    const auto name = names.name_of(entry.scid);
    return name ? cli::printable(*name) : "-";
}

nlohmann::ordered_json answer_json(const std::string& did, std::chrono::system_clock::time_point answered)
{
    return nlohmann::ordered_json{{"did", did}, {"time", rfc3339_utc(answered)}};
}

template <typename Number>
nlohmann::ordered_json json_or_null(const boost::optional<Number>& value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

std::string register_text(std::uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", value);
    return text;
}

// The life time estimate as the eMMC and UFS standards define it.
std::string life_time_text(const boost::optional<std::uint8_t>& value)
{
    if (!value) {
        return "unknown";
    }
    if (*value >= 0x01 && *value <= 0x0A) {
        return register_text(*value) + " (" + std::to_string((*value - 1) * 10) + "-" + std::to_string(*value * 10) +
               " % of its life used)";
    }
    return register_text(*value) + (*value == 0x0B ? " (its life exceeded)" : " (reserved value)");
}

std::string pre_eol_text(const boost::optional<std::uint8_t>& value)
{
    if (!value) {
        return "unknown";
    }
    switch (*value) {
    case 0x01: return register_text(*value) + " (normal)";
    case 0x02: return register_text(*value) + " (warning: 80 % of the reserved blocks used)";
    case 0x03: return register_text(*value) + " (urgent)";
    default: return register_text(*value) + " (reserved value)";
    }
}

std::string kib_text(const boost::optional<std::uint64_t>& value)
{
    return value ? std::to_string(*value) + " KiB" : "unknown";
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

Device_wear_answer decode_device_wear_answer(const std::vector<std::uint8_t>& payload)
{
    using Did = quon::services::diag::d_17f4::Device_wear_did;
    Did::Read_output output;
    try {
        output = quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear::Read::deserialize_output(payload);
    } catch (const std::exception& error) {
        throw Malformed_answer(error.what());
    }
    const auto byte = [](std::uint8_t value) {
        return value == Did::unknown_byte ? boost::none : boost::make_optional(value);
    };
    const auto kib = [](std::uint64_t value) {
        return value == Did::unknown_kib ? boost::none : boost::make_optional(value);
    };
    return Device_wear_answer{byte(output.life_time_estimate_a), byte(output.life_time_estimate_b),
                              byte(output.pre_eol_info), kib(output.file_system_lifetime_written_kib),
                              kib(output.device_written_since_boot_kib)};
}

std::string flash_tally_table(const std::vector<Flash_tally_entry>& entries, const Application_names& names)
{
    // The application column is left-aligned, the numbers right-aligned; every column as wide as its widest cell.
    constexpr std::size_t name_column = 1;
    std::vector<std::vector<std::string>> rows{
        {"SCID", "application", "acc soft budget", "total writes", "session writes", "remaining budget", "used"}};
    std::vector<std::string> over;
    for (const auto& entry : entries) {
        const std::string name = name_text(entry, names);
        rows.push_back({std::to_string(entry.scid), name, std::to_string(entry.acc_soft_budget),
                        std::to_string(entry.total_writes), std::to_string(entry.session_writes),
                        remaining_text(entry), used_text(entry)});
        if (over_budget(entry)) {
            over.push_back(name == "-" ? "SCID " + std::to_string(entry.scid)
                                       : name + " (SCID " + std::to_string(entry.scid) + ")");
        }
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::ostringstream out;
    out << "DID 0x17F0: " << entries.size() << (entries.size() == 1 ? " application" : " applications") << "\n";
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            const std::string padding(widths[column] - row[column].size(), ' ');
            line += (column == 0 ? "" : "  ") + (column == name_column ? row[column] + padding : padding + row[column]);
        }
        out << line.erase(line.find_last_not_of(' ') + 1) << "\n";
    }
    if (!over.empty()) {
        out << "Over the accumulated soft budget:";
        for (std::size_t i = 0; i < over.size(); ++i) {
            out << (i == 0 ? " " : ", ") << over[i];
        }
        out << "\n";
    }
    return out.str();
}

std::string flash_tally_json(const std::vector<Flash_tally_entry>& entries, const Application_names& names,
                             std::chrono::system_clock::time_point answered)
{
    nlohmann::ordered_json applications = nlohmann::ordered_json::array();
    for (const auto& entry : entries) {
        const auto name = names.name_of(entry.scid);
        const auto percent = used_percent(entry);
        const nlohmann::ordered_json none;
        applications.push_back({{"scid", entry.scid},
                                {"app_name", name ? nlohmann::ordered_json(*name) : none},
                                {"acc_soft_budget", entry.acc_soft_budget},
                                {"total_writes", entry.total_writes},
                                {"session_writes", entry.session_writes},
                                {"remaining_budget", remaining_number(entry)},
                                {"used_percent", percent ? nlohmann::ordered_json(*percent) : none}});
    }
    nlohmann::ordered_json answer = answer_json("0x17F0", answered);
    answer["applications"] = applications;
    return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string budget_text(bool exceeded)
{
    return std::string("DID 0x17F2: budget exceeded: ") + (exceeded ? "yes" : "no") + "\n";
}

std::string device_wear_table(const Device_wear_answer& answer)
{
    const std::vector<std::pair<const char*, std::string>> rows{
        {"life time estimate A", life_time_text(answer.life_time_estimate_a)},
        {"life time estimate B", life_time_text(answer.life_time_estimate_b)},
        {"pre-EOL information", pre_eol_text(answer.pre_eol_info)},
        {"file system lifetime writes", kib_text(answer.file_system_lifetime_written_kib)},
        {"device writes since boot", kib_text(answer.device_written_since_boot_kib)}};
    std::size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, std::string(row.first).size());
    }
    std::string text = "DID 0x17F4: device wear\n";
    for (const auto& row : rows) {
        text += row.first + std::string(width - std::string(row.first).size() + 2, ' ') + row.second + "\n";
    }
    return text;
}

std::string device_wear_json(const Device_wear_answer& answer, std::chrono::system_clock::time_point answered)
{
    nlohmann::ordered_json json = answer_json("0x17F4", answered);
    json["life_time_estimate_a"] = json_or_null(answer.life_time_estimate_a);
    json["life_time_estimate_b"] = json_or_null(answer.life_time_estimate_b);
    json["pre_eol_info"] = json_or_null(answer.pre_eol_info);
    json["file_system_lifetime_written_kib"] = json_or_null(answer.file_system_lifetime_written_kib);
    json["device_written_since_boot_kib"] = json_or_null(answer.device_written_since_boot_kib);
    return json.dump() + "\n";
}

std::string budget_json(bool exceeded, std::chrono::system_clock::time_point answered)
{
    nlohmann::ordered_json answer = answer_json("0x17F2", answered);
    answer["budget_exceeded"] = exceeded;
    return answer.dump() + "\n";
}

std::string cancel_json(const std::string& did, std::chrono::system_clock::time_point answered)
{
    nlohmann::ordered_json answer = answer_json(did, answered);
    answer["cancelled"] = true;
    return answer.dump() + "\n";
}

std::string negative_response_json(const std::string& did, std::uint8_t response_code,
                                   std::chrono::system_clock::time_point answered)
{
    nlohmann::ordered_json answer = answer_json(did, answered);
    answer["negative_response"] = response_code;
    answer["name"] = response_code_name(response_code);
    return answer.dump() + "\n";
}

std::string rfc3339_utc(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    char text[32] = {};
    if (::gmtime_r(&seconds, &parts) == nullptr ||
        std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) {
        return "";
    }
    return text;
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
