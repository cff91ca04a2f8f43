#include "app/config_check.hpp"

#include "app/fixed_paths.hpp"
#include "config/config_reader.hpp"
#include "config/file_reader.hpp"
#include "doip/did_table_reader.hpp"
#include "preflight/interface_addresses.hpp"
#include "preflight/standard_checks.hpp"

#include "platform/com/runtime/someip_settings.hpp"
#include "platform/log/logging.hpp"

#include <exception>
#include <memory>
#include <ostream>
#include <string>

namespace flashtally {
namespace diagnostics {

int check_config(std::ostream& out)
{
    // No back end: the readers' own messages are not the check's output, the findings are.
    ara::log::InitLogging("FTLY", "flashtally", ara::log::LogLevel::kWarn, ara::log::LogMode{}, "");

    const preflight::Checked_paths paths{config_file_path, scid_mapping_file_path,
                                         tov::com::runtime::default_someip_manifest_path(),
                                         doip::default_did_table_path, FLASHTALLY_STATE_DIR, wear_config_file_path};
    const preflight::Interface_addresses interfaces;
    preflight::File_checks checks = preflight::standard_checks(paths, interfaces);
    const preflight::Findings findings = preflight::run_checks(checks);

    // The daemon's own readers, in the order of its start, have the last word on whether it would start.
    std::string refusal;
    try {
        tov::com::runtime::load_someip_settings(tov::com::runtime::default_someip_manifest_path());
        const Config_reader config(config_file_path, std::make_unique<File_reader>());
    } catch (const std::exception& error) {
        refusal = error.what();
    }

    for (const preflight::Finding& finding : findings.all()) {
        out << preflight::format(finding) << '\n';
    }
    if (!refusal.empty() && !findings.has_errors()) {
        // A refusal the findings do not explain, in the daemon's own words.
        out << "flashtally: error: " << refusal << '\n';
    }
    const bool would_start = refusal.empty() && !findings.has_errors();
    out << "flashtally " << (would_start ? "would start" : "would not start") << " with the configuration in "
        << FLASHTALLY_CONFIG_DIR << '\n';
    return would_start ? 0 : 1;
}

}  // namespace diagnostics
}  // namespace flashtally
