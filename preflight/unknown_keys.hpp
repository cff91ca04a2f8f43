#pragma once

#include "preflight/findings.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace flashtally {
namespace preflight {

// Reports each member of the object (at the pointer) that is none of the known keys, with the known key it most
// likely meant; the program that reads the file ignores such members. Anything but an object has no members.
void report_unknown_keys(const nlohmann::json& object, const std::string& pointer,
                         const std::vector<std::string>& known, const std::string& file, Findings& findings);

}  // namespace preflight
}  // namespace flashtally
