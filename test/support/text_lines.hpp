#pragma once

#include <string>
#include <vector>

namespace flashtally {
namespace testing {

// The lines of a text without their line ends; a last line without one counts too.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace testing
}  // namespace flashtally
