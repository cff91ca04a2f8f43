#pragma once

#include <iosfwd>

namespace flashtally {
namespace diagnostics {

// Reads the three configuration files with the daemon's own readers, in the order of its start, and prints one
// line per finding that the daemon would log at Warn or Error, then whether it would start. Opens no socket and
// touches no state. Returns 0 when the daemon would start, 1 when it would not. It sets up the process's logging
// itself (no back end, only the findings are kept): call it instead of init_ara_logging, not after it.
int check_config(std::ostream& out);

}  // namespace diagnostics
}  // namespace flashtally
