#pragma once

#include "preflight/file_check_if.hpp"
#include "preflight/findings.hpp"
#include "preflight/interface_addresses_if.hpp"

#include <memory>
#include <string>
#include <vector>

namespace flashtally {
namespace preflight {

// Where the checked files are.
struct Checked_paths {
    std::string config_file;
    std::string scid_mapping_file;
    std::string manifest_file;
    std::string did_table_file;
    std::string state_directory;
    std::string wear_config_file;
};

using File_checks = std::vector<std::unique_ptr<File_check_if>>;

// One check per file of the configuration: the daemon's files in the order it reads them, then the DoIP
// gateway's table and the state directory. A new file's check is added here.
File_checks standard_checks(const Checked_paths& paths, const Interface_addresses_if& interfaces);

// Runs the checks in order and collects what they find.
Findings run_checks(const File_checks& checks);

}  // namespace preflight
}  // namespace flashtally
