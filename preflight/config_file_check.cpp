#include "preflight/config_file_check.hpp"

#include "config/json_number_conversion.hpp"
#include "config/periodic_logging_conf.hpp"
#include "preflight/json_document.hpp"
#include "preflight/unknown_keys.hpp"

#include <boost/optional.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace flashtally {
namespace preflight {

namespace {

using Json = nlohmann::json;
using diagnostics::Periodic_logging_conf;

constexpr const char* ends_the_daemon = "the daemon ends with exit status 1";
constexpr const char* no_diagnostic_services = "the diagnostic services (DIDs 0x17F0 and 0x17F2) are not offered";

std::string not_a(const Json& value, const Json& wanted)
{
    return shown(value) + " is " + type_with_article(value) + ", not " + type_with_article(wanted);
}

// What the instance id at the key is wrong with, or nothing when the daemon takes it.
boost::optional<std::string> instance_id_problem(const Json& document, const std::string& key)
{
    const auto found = document.find(key);
    if (found == document.end()) {
        return std::string("missing");
    }
    if (!found->is_string()) {
        return not_a(*found, Json::value_t::string);
    }
    if (found->get<std::string>().empty()) {
        return std::string("empty");
    }
    return boost::none;
}

std::string minutes_text(std::chrono::minutes minutes)
{
    return std::to_string(minutes.count()) + (minutes.count() == 1 ? " minute" : " minutes");
}

// What the daemon makes of the configured period, given the minutes its reader hands on.
std::string period_outcome(const boost::optional<std::chrono::minutes>& configured)
{
    const Periodic_logging_conf conf(configured);
    if (!conf.is_enabled()) {
        return "the periodic statistics log is off (the loop still checks in every minute)";
    }
    return "the statistics are logged every " + minutes_text(conf.get_period());
}

void check_log_period(const Json& document, const std::string& file, Findings& findings)
{
    const auto found = document.find("log_period");
    if (found == document.end()) {
        return;
    }
    const std::string key = "/log_period";
    const Json& value = *found;
    if (!value.is_number()) {
        findings.add(Severity::kWarn, file, key,
                     not_a(value, Json::value_t::number_integer) + "; the daemon uses its default, " +
                         minutes_text(Periodic_logging_conf::default_period));
        return;
    }
    // As the daemon's reader converts it.
    const std::int64_t minutes = diagnostics::to_int64(value);
    if (minutes == std::numeric_limits<std::int64_t>::max() || minutes == std::numeric_limits<std::int64_t>::min()) {
        findings.add(Severity::kWarn, file, key,
                     shown(value) + " is out of range; the daemon uses its default, " +
                         minutes_text(Periodic_logging_conf::default_period));
        return;
    }
    const boost::optional<std::chrono::minutes> configured{std::chrono::minutes{minutes}};
    const std::string outcome = period_outcome(configured);
    if (value.is_number_float() && static_cast<double>(minutes) != value.get<double>()) {
        findings.add(Severity::kWarn, file, key,
                     shown(value) + " is not a whole number of minutes; the daemon reads " + std::to_string(minutes) +
                         ": " + outcome);
    } else if (value.is_number_unsigned() && minutes < 0) {
        findings.add(Severity::kWarn, file, key,
                     shown(value) + " is beyond the signed 64-bit range and reads as " + std::to_string(minutes) +
                         ": " + outcome);
    } else if (minutes < 0) {
        findings.add(Severity::kWarn, file, key, shown(value) + " is negative: " + outcome);
    } else if (std::chrono::minutes{minutes} > Periodic_logging_conf::maximum_period) {
        findings.add(Severity::kWarn, file, key,
                     shown(value) + " is more than the maximum of " +
                         minutes_text(Periodic_logging_conf::maximum_period) + ": " + outcome);
    }
}

}  // namespace

Config_file_check::Config_file_check(std::string path) : path_(std::move(path)) {}

void Config_file_check::check(Findings& findings) const
{
    const Reading_rules rules{Severity::kError, ends_the_daemon, Severity::kError, ends_the_daemon};
    const Json_document document = read_json_document(path_, rules, findings);
    if (document.status != Json_document::Status::kRead) {
        return;
    }
    const Json& root = document.value;
    if (!root.is_object()) {
        findings.add(Severity::kError, path_, "",
                     "the top level " + not_a(root, Json::value_t::object) + "; " + ends_the_daemon);
        return;
    }
    report_unknown_keys(root, "", {"log_period", "pm_instance_id", "own_instance_id"}, path_, findings);
    // The daemon's reader stops at a bad pm_instance_id; the check goes on, so that one run shows every fault.
    if (const boost::optional<std::string> problem = instance_id_problem(root, "pm_instance_id")) {
        findings.add(Severity::kError, path_, "/pm_instance_id",
                     *problem + "; the statistics service's instance is required, " + ends_the_daemon);
    }
    if (const boost::optional<std::string> problem = instance_id_problem(root, "own_instance_id")) {
        findings.add(Severity::kWarn, path_, "/own_instance_id", *problem + "; " + no_diagnostic_services);
    }
    check_log_period(root, path_, findings);
}

}  // namespace preflight
}  // namespace flashtally
