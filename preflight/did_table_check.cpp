#include "preflight/did_table_check.hpp"

#include "doip/did_table.hpp"
#include "doip/did_table_reader.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "preflight/json_document.hpp"
#include "preflight/unknown_keys.hpp"

#include <stdexcept>
#include <utility>

namespace flashtally {
namespace preflight {

namespace {

constexpr const char* refused = "flashtally-doip would not start with it (the daemon does not read this file)";

}  // namespace

Did_table_check::Did_table_check(std::string path, std::string manifest_path)
    : path_(std::move(path)), manifest_path_(std::move(manifest_path))
{
}

void Did_table_check::check(Findings& findings) const
{
    const Json_document document = read_json_document(path_, Reading_rules{Severity::kWarn, refused, {}, {}}, findings);
    if (document.status != Json_document::Status::kRead) {
        return;
    }
    report_unknown_keys(document.value, "", {"dids"}, path_, findings);
    if (document.value.is_object() && document.value.contains("dids") && document.value.at("dids").is_array()) {
        const nlohmann::json& rows = document.value.at("dids");
        for (std::size_t index = 0; index < rows.size(); ++index) {
            report_unknown_keys(rows[index], element_pointer("/dids", index), {"did", "service", "instance"}, path_,
                                findings);
        }
    }
    doip::Did_table table;
    try {
        table = doip::Did_table_reader().read(path_);
    } catch (const std::runtime_error& error) {
        // The reader names the table first: "DID table <path>: <fault>".
        const std::string prefix = "DID table " + path_ + ": ";
        const std::string what = error.what();
        findings.add(Severity::kWarn, path_, "",
                     (what.compare(0, prefix.size(), prefix) == 0 ? what.substr(prefix.size()) : what) + "; " +
                         refused);
        return;
    }
    tov::com::runtime::Someip_settings settings;
    try {
        settings = tov::com::runtime::load_someip_settings(manifest_path_);
    } catch (const std::runtime_error&) {
        // The manifest's own check reports it.
        return;
    }
    try {
        doip::check_against_manifest(table, settings);
    } catch (const std::runtime_error& error) {
        findings.add(Severity::kWarn, path_, "", std::string(error.what()) + "; " + refused);
    }
}

}  // namespace preflight
}  // namespace flashtally
