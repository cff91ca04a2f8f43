#pragma once

#include "preflight/file_check_if.hpp"

#include <string>

namespace flashtally {
namespace preflight {

// The SCID mapping (scid_mapping.json): entries the daemon leaves out, SCIDs it reads otherwise than written,
// names mapped twice. Nothing here stops the daemon: an application without a usable entry reads as SCID 0.
class Scid_mapping_check final : public File_check_if {
public:
    explicit Scid_mapping_check(std::string path);
    void check(Findings& findings) const override;

private:
    std::string path_;
};

}  // namespace preflight
}  // namespace flashtally
