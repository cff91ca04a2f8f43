#pragma once

#include <optional>
#include <string>
#include <vector>

namespace flashtally {
namespace cli {

// The known name a mistyped one most likely meant: the one fewest single-character edits away (insert, delete,
// replace, swap two neighbours; letter case ignored), if that is at most a quarter of its length (at least one
// edit). Empty when none is that close or the name is known as it is. The first one wins a tie.
std::optional<std::string> nearest_name(const std::string& name, const std::vector<std::string>& known);

}  // namespace cli
}  // namespace flashtally
