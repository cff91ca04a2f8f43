#include "doip/did_table_reader.hpp"

#include "doip/did_records.hpp"
#include "doip/hex_text.hpp"
#include "files/regular_file.hpp"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>

namespace flashtally {
namespace doip {

namespace {

constexpr const char* default_instance = "1";

std::uint16_t did_value(const nlohmann::json& value)
{
    std::uint64_t number = 0;
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        const bool hex = text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0);
        const std::string digits = hex ? text.substr(2) : text;
        const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of(allowed) != std::string::npos) {
            throw std::runtime_error("\"did\" needs a number from 0 to 0xFFFF, not \"" + text + "\"");
        }
        number = std::stoull(digits, nullptr, hex ? 16 : 10);
    } else {
        throw std::runtime_error("\"did\" needs a number from 0 to 0xFFFF");
    }
    if (number > 0xFFFFU) {
        throw std::runtime_error("\"did\" needs a number from 0 to 0xFFFF, not " + std::to_string(number));
    }
    return static_cast<std::uint16_t>(number);
}

std::string text_value(const nlohmann::json& row, const char* key, const char* fallback)
{
    if (!row.contains(key)) {
        if (fallback == nullptr) {
            throw std::runtime_error(std::string("a DID needs \"") + key + "\"");
        }
        return fallback;
    }
    const auto& value = row.at(key);
    if (!value.is_string() || value.get<std::string>().empty()) {
        throw std::runtime_error(std::string("\"") + key + "\" needs a non-empty text");
    }
    return value.get<std::string>();
}

Did_table parse_table(const nlohmann::json& document)
{
    if (!document.is_object() || !document.contains("dids") || !document.at("dids").is_array()) {
        throw std::runtime_error("the file needs a \"dids\" array");
    }
    Did_table table;
    std::set<std::uint16_t> seen;
    for (const auto& row : document.at("dids")) {
        if (!row.is_object() || !row.contains("did")) {
            throw std::runtime_error("each entry of \"dids\" needs \"did\"");
        }
        Did_entry entry;
        entry.did = did_value(row.at("did"));
        entry.service_id = text_value(row, "service", nullptr);
        entry.instance_id = text_value(row, "instance", default_instance);
        if (record_layout(entry.service_id) == nullptr) {
            throw std::runtime_error("the gateway does not know the answer of service \"" + entry.service_id + "\"");
        }
        if (!seen.insert(entry.did).second) {
            throw std::runtime_error("DID " + hex16(entry.did) + " appears twice");
        }
        table.push_back(std::move(entry));
    }
    return table;
}

}  // namespace

Did_table Did_table_reader::read(const std::string& path) const
{
    std::string content;
    try {
        content = files::read_configuration_file(path);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("cannot read the DID table " + std::string(error.what()));
    }
    try {
        return parse_table(nlohmann::json::parse(content));
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error("DID table " + path + " is not valid JSON: " + error.what());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error("DID table " + path + ": " + error.what());
    }
}

}  // namespace doip
}  // namespace flashtally
