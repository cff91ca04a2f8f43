#include "preflight/wear_config_check.hpp"

#include "preflight/json_document.hpp"
#include "preflight/unknown_keys.hpp"
#include "wear/sysfs_device_wear_source.hpp"
#include "wear/wear_config_reader.hpp"

#include <filesystem>
#include <utility>
#include <vector>

namespace flashtally {
namespace preflight {

namespace {

using Json = nlohmann::json;

constexpr const char* switched_off = "the daemon runs without the device wear";

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t index = 0; index < names.size(); ++index) {
        text += (index == 0 ? "" : index + 1 == names.size() ? " and " : ", ") + names[index];
    }
    return text;
}

// The device and file system the daemon would read, and which of its values sysfs has now.
std::string reading_now(const diagnostics::Wear_config& config, const diagnostics::Device_wear& wear)
{
    std::vector<std::string> known;
    std::vector<std::string> unknown;
    const auto sort = [&](bool is_known, const char* name) { (is_known ? known : unknown).push_back(name); };
    sort(wear.life_time_estimate_a || wear.life_time_estimate_b, "life time estimates");
    sort(static_cast<bool>(wear.pre_eol_info), "pre-EOL information");
    sort(static_cast<bool>(wear.file_system_lifetime_written_kib), "file system lifetime writes");
    sort(static_cast<bool>(wear.device_written_since_boot_kib), "device writes since boot");
    std::string text = "the daemon reads the device wear from " + config.sysfs_root + ": device " +
                       (wear.device.empty() ? "unknown" : wear.device) + ", file system " +
                       (wear.partition.empty() ? "unknown" : wear.partition);
    if (!known.empty()) {
        text += "; known now: " + joined(known);
    }
    if (!unknown.empty()) {
        text += "; unknown: " + joined(unknown);
    }
    return text;
}

}  // namespace

Wear_config_check::Wear_config_check(std::string path, std::string state_directory)
    : path_(std::move(path)), state_directory_(std::move(state_directory))
{
}

void Wear_config_check::check(Findings& findings) const
{
    const Reading_rules rules{Severity::kWarn, switched_off, std::nullopt, ""};
    const Json_document document = read_json_document(path_, rules, findings);
    if (document.status != Json_document::Status::kRead) {
        return;
    }
    const Json& root = document.value;
    if (!root.is_object()) {
        findings.add(Severity::kWarn, path_, "",
                     "the top level " + shown(root) + " is not an object; " + std::string(switched_off));
        return;
    }
    using diagnostics::Wear_config_reader;
    const std::vector<std::string> known(Wear_config_reader::known_keys.begin(), Wear_config_reader::known_keys.end());
    report_unknown_keys(root, "", known, path_, findings);
    // Each key on its own, so that every bad value is named, not only the first the reader meets.
    const std::string file_name = std::filesystem::path(path_).filename().string();
    bool usable = true;
    for (const std::string& key : known) {
        if (!root.contains(key)) {
            continue;
        }
        try {
            Wear_config_reader::parse(Json{{key, root.at(key)}}, file_name);
        } catch (const diagnostics::Wear_config_error& error) {
            findings.add(Severity::kWarn, path_, member_pointer("", key),
                         error.reason() + "; " + std::string(switched_off));
            usable = false;
        }
    }
    if (!usable) {
        return;
    }
    const diagnostics::Wear_config config = Wear_config_reader::parse(root, file_name);
    const diagnostics::Device_wear wear = diagnostics::Sysfs_device_wear_source(config, state_directory_).read();
    findings.add(Severity::kNote, path_, "", reading_now(config, wear));
}

}  // namespace preflight
}  // namespace flashtally
