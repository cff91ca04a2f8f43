#pragma once

#include "preflight/file_check_if.hpp"

#include <string>

namespace flashtally {
namespace preflight {

// The DoIP gateway's DID table (flashtally_doip.json), which the daemon does not read: what flashtally-doip
// would refuse, and keys it does not know. Without the file the gateway serves both DIDs of instance 1.
class Did_table_check final : public File_check_if {
public:
    Did_table_check(std::string path, std::string manifest_path);
    void check(Findings& findings) const override;

private:
    std::string path_;
    std::string manifest_path_;
};

}  // namespace preflight
}  // namespace flashtally
