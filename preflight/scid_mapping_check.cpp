#include "preflight/scid_mapping_check.hpp"

#include "config/json_number_conversion.hpp"
#include "preflight/json_document.hpp"
#include "preflight/unknown_keys.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace flashtally {
namespace preflight {

namespace {

using Json = nlohmann::json;

constexpr const char* no_scids = "the daemon runs without SCIDs: every application reads as SCID 0";

// The entry's name and SCID as the daemon reads them, or nothing after reporting why it leaves the entry out.
bool read_entry(const Json& entry, const std::string& pointer, const std::string& file, Findings& findings,
                std::string& name, std::uint64_t& scid)
{
    const std::string left_out = "; the daemon leaves this entry out";
    if (!entry.is_object()) {
        findings.add(Severity::kWarn, file, pointer,
                     shown(entry) + " is " + type_with_article(entry) +
                         ", not an object with \"app_name\" and \"scid\"" +
                         left_out);
        return false;
    }
    report_unknown_keys(entry, pointer, {"app_name", "scid"}, file, findings);
    bool usable = true;
    for (const char* key : {"app_name", "scid"}) {
        if (!entry.contains(key)) {
            findings.add(Severity::kWarn, file, member_pointer(pointer, key), "missing" + std::string(left_out));
            usable = false;
        }
    }
    if (!usable) {
        return false;
    }
    const Json& app_name = entry.at("app_name");
    const Json& number = entry.at("scid");
    if (!app_name.is_string()) {
        findings.add(Severity::kWarn, file, member_pointer(pointer, "app_name"),
                     shown(app_name) + " is " + type_with_article(app_name) + ", not a string" + left_out);
        usable = false;
    }
    if (!number.is_number()) {
        findings.add(Severity::kWarn, file, member_pointer(pointer, "scid"),
                     shown(number) + " is " + type_with_article(number) + ", not a number" + left_out);
        usable = false;
    }
    if (!usable) {
        return false;
    }
    name = app_name.get<std::string>();
    // As the daemon converts it.
    scid = diagnostics::to_uint64(number);
    const bool read_as_written = number.is_number_unsigned() ||
                                 (number.is_number_integer() && number.get<std::int64_t>() >= 0 &&
                                  static_cast<std::uint64_t>(number.get<std::int64_t>()) == scid) ||
                                 (number.is_number_float() && static_cast<double>(scid) == number.get<double>());
    if (!read_as_written) {
        findings.add(Severity::kWarn, file, member_pointer(pointer, "scid"),
                     shown(number) + " is no SCID (a whole number from 0 to 18446744073709551615); the daemon reads " +
                         std::to_string(scid));
    }
    return true;
}

}  // namespace

Scid_mapping_check::Scid_mapping_check(std::string path) : path_(std::move(path)) {}

void Scid_mapping_check::check(Findings& findings) const
{
    const Reading_rules rules{Severity::kWarn, no_scids, Severity::kWarn, no_scids};
    const Json_document document = read_json_document(path_, rules, findings);
    if (document.status != Json_document::Status::kRead) {
        return;
    }
    const Json& root = document.value;
    if (!root.is_object() || !root.contains("mappings")) {
        findings.add(Severity::kWarn, path_, root.is_object() ? "/mappings" : "",
                     std::string(root.is_object() ? "missing" : "the top level is " + type_with_article(root) +
                                                                    ", not an object with \"mappings\"") +
                         "; " + no_scids);
        return;
    }
    report_unknown_keys(root, "", {"mappings"}, path_, findings);
    const Json& mappings = root.at("mappings");
    if (mappings.is_primitive()) {
        findings.add(Severity::kWarn, path_, "/mappings",
                     shown(mappings) + " is " + type_with_article(mappings) + ", not an array of entries; " + no_scids);
        return;
    }
    if (mappings.is_object()) {
        findings.add(Severity::kWarn, path_, "/mappings",
                     "is an object, not an array; the daemon reads its members' values as entries");
    }
    // Where each name was first mapped, and to what.
    std::map<std::string, std::pair<std::string, std::uint64_t>> first_mapped;
    std::size_t index = 0;
    for (auto entry = mappings.begin(); entry != mappings.end(); ++entry, ++index) {
        const std::string pointer =
            mappings.is_object() ? member_pointer("/mappings", entry.key()) : element_pointer("/mappings", index);
        std::string name;
        std::uint64_t scid = 0;
        if (!read_entry(*entry, pointer, path_, findings, name, scid)) {
            continue;
        }
        const auto earlier = first_mapped.emplace(name, std::make_pair(pointer, scid));
        if (!earlier.second) {
            findings.add(Severity::kWarn, path_, pointer,
                         "\"" + name + "\" is mapped before, at " + earlier.first->second.first +
                             "; the daemon keeps SCID " + std::to_string(earlier.first->second.second) +
                             " and ignores this entry");
        }
    }
}

}  // namespace preflight
}  // namespace flashtally
