#pragma once

#include "preflight/file_check_if.hpp"

#include <string>

namespace flashtally {
namespace preflight {

// The daemon's configuration (flashtally.json): what its reader refuses, what it leaves out with a message,
// and what the log period turns into (defaulted, cut to whole minutes, capped, off).
class Config_file_check final : public File_check_if {
public:
    explicit Config_file_check(std::string path);
    void check(Findings& findings) const override;

private:
    std::string path_;
};

}  // namespace preflight
}  // namespace flashtally
