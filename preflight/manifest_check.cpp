#include "preflight/manifest_check.hpp"

#include "cli/nearest_name.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "preflight/json_document.hpp"
#include "preflight/unknown_keys.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace flashtally {
namespace preflight {

namespace {

using Json = nlohmann::json;

constexpr const char* ends_the_daemon = "the daemon ends with exit status 1";

const std::vector<std::string> top_level_keys{"interface_address",
                                              "sd",
                                              "request_timeout_ms",
                                              "pool_size",
                                              "max_message_size",
                                              "max_connections",
                                              "max_connections_per_source",
                                              "idle_timeout_ms",
                                              "receive_timeout_ms",
                                              "max_requests_per_connection",
                                              "max_queued_requests",
                                              "client_idle_timeout_ms",
                                              "client_id",
                                              "services",
                                              "instances"};
const std::vector<std::string> sd_keys{"multicast_address",
                                       "port",
                                       "initial_delay_min_ms",
                                       "initial_delay_max_ms",
                                       "repetitions_max",
                                       "repetitions_base_delay_ms",
                                       "cyclic_offer_delay_ms",
                                       "ttl_s",
                                       "max_remote_ttl_s",
                                       "find_answer_wait_ms",
                                       "search_warning_after_ms",
                                       "search_warning_interval_ms"};
const std::vector<std::string> service_keys{"service_id", "major_version",      "minor_version",
                                            "tcp_port",   "request_timeout_ms", "methods"};

}  // namespace

const std::vector<std::string>& Manifest_check::known_keys(Section section)
{
    switch (section) {
    case Section::kTopLevel: return top_level_keys;
    case Section::kSd: return sd_keys;
    case Section::kService: break;
    }
    return service_keys;
}

namespace {

// The services the programs use, by their service-id texts.
std::vector<std::string> used_services()
{
    std::vector<std::string> names;
    for (const auto& service : tov::com::runtime::Someip_settings().services) {
        names.push_back(service.first);
    }
    return names;
}

void check_keys(const Json& root, const std::string& file, Findings& findings)
{
    report_unknown_keys(root, "", top_level_keys, file, findings);
    if (root.is_object() && root.contains("sd")) {
        report_unknown_keys(root.at("sd"), "/sd", sd_keys, file, findings);
    }
    if (!root.is_object() || !root.contains("services") || !root.at("services").is_object()) {
        return;
    }
    const std::vector<std::string> known_services = used_services();
    for (const auto& service : root.at("services").items()) {
        const std::string pointer = member_pointer("/services", service.key());
        report_unknown_keys(service.value(), pointer, service_keys, file, findings);
        if (std::find(known_services.begin(), known_services.end(), service.key()) != known_services.end()) {
            continue;
        }
        std::string text = "no program of flashtally uses this service";
        if (const std::optional<std::string> meant = cli::nearest_name(service.key(), known_services)) {
            text += "; did you mean \"" + *meant + "\"?";
        }
        findings.add(Severity::kWarn, file, pointer, text);
    }
}

// The reader's text without the file name it starts with.
std::string reader_text(const std::string& what)
{
    const std::string prefix = "flashtally_com.json: ";
    return what.compare(0, prefix.size(), prefix) == 0 ? what.substr(prefix.size()) : what;
}

}  // namespace

Manifest_check::Manifest_check(std::string path, const Interface_addresses_if& interfaces)
    : path_(std::move(path)), interfaces_(interfaces)
{
}

void Manifest_check::check(Findings& findings) const
{
    const Reading_rules rules{Severity::kError, ends_the_daemon, Severity::kNote,
                              "every setting has its default (interface 127.0.0.1, service discovery on port "
                              "30490)"};
    const Json_document document = read_json_document(path_, rules, findings);
    if (document.status == Json_document::Status::kUnusable) {
        return;
    }
    if (document.status == Json_document::Status::kRead) {
        check_keys(document.value, path_, findings);
    }
    tov::com::runtime::Someip_settings settings;
    try {
        settings = tov::com::runtime::load_someip_settings(path_);
    } catch (const std::runtime_error& error) {
        findings.add(Severity::kError, path_, "", reader_text(error.what()) + "; " + ends_the_daemon);
        return;
    }
    const bool configured = document.status == Json_document::Status::kRead && document.value.is_object() &&
                            document.value.contains("interface_address");
    check_interface_address(settings.interface_address, configured, findings);
}

void Manifest_check::check_interface_address(const std::string& address, bool configured,
                                             Findings& findings) const
{
    const std::vector<Interface_address> addresses = interfaces_.list();
    std::string present;
    for (const Interface_address& candidate : addresses) {
        if (candidate.address == address) {
            return;
        }
        present += (present.empty() ? "" : ", ") + candidate.interface + " " + candidate.address;
    }
    const std::string named = address + (configured ? "" : " (the default)");
    if (address == "0.0.0.0") {
        findings.add(Severity::kWarn, path_, "/interface_address",
                     named + " names no interface: the daemon listens on all of them, but its offers announce "
                             "0.0.0.0, which peers on other machines cannot connect to");
        return;
    }
    findings.add(Severity::kError, path_, "/interface_address",
                 named + " is the address of no interface of this machine (" +
                     (present.empty() ? std::string("none found") : present) +
                     "); the daemon cannot open its service discovery socket there and ends with exit status 1");
}

}  // namespace preflight
}  // namespace flashtally
