#pragma once

#include "preflight/file_check_if.hpp"

#include <string>

namespace flashtally {
namespace preflight {

// The optional device wear configuration (flashtally_wear.json). Without the file nothing is said. Each key the
// daemon refuses, and each key it does not know; a bad value switches the device wear off, nothing else. For a
// usable file, as a note, what the daemon would read from sysfs now: the device, the file system and which
// values are known.
class Wear_config_check final : public File_check_if {
public:
    // The state directory is where "auto" looks for the disk.
    Wear_config_check(std::string path, std::string state_directory);
    void check(Findings& findings) const override;

private:
    std::string path_;
    std::string state_directory_;
};

}  // namespace preflight
}  // namespace flashtally
