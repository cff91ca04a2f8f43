#include "preflight/standard_checks.hpp"

#include "preflight/config_file_check.hpp"
#include "preflight/did_table_check.hpp"
#include "preflight/manifest_check.hpp"
#include "preflight/scid_mapping_check.hpp"
#include "preflight/state_directory_check.hpp"
#include "preflight/wear_config_check.hpp"

namespace flashtally {
namespace preflight {

File_checks standard_checks(const Checked_paths& paths, const Interface_addresses_if& interfaces)
{
    File_checks checks;
    checks.push_back(std::make_unique<Manifest_check>(paths.manifest_file, interfaces));
    checks.push_back(std::make_unique<Config_file_check>(paths.config_file));
    checks.push_back(std::make_unique<Wear_config_check>(paths.wear_config_file, paths.state_directory));
    checks.push_back(std::make_unique<Scid_mapping_check>(paths.scid_mapping_file));
    checks.push_back(std::make_unique<Did_table_check>(paths.did_table_file, paths.manifest_file));
    checks.push_back(std::make_unique<State_directory_check>(paths.state_directory));
    return checks;
}

Findings run_checks(const File_checks& checks)
{
    Findings findings;
    for (const std::unique_ptr<File_check_if>& check : checks) {
        check->check(findings);
    }
    return findings;
}

}  // namespace preflight
}  // namespace flashtally
