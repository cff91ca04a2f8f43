#pragma once

#include <iosfwd>

namespace flashtally {
namespace diagnostics {

// The pre-flight check: reads every configuration file as the program that uses it would (the daemon's three and
// its optional device wear file, the DoIP gateway's DID table) and looks at the state directory, and prints one line per finding (what would
// be refused, ignored, cut, capped or defaulted, and why), then whether the daemon would start. Opens no socket
// and touches no state. Returns 0 when the daemon would start, 1 when it would not. It sets up the process's
// logging itself (no back end): call it instead of init_ara_logging, not after it.
int check_config(std::ostream& out);

}  // namespace diagnostics
}  // namespace flashtally
