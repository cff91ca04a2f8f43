#pragma once

#include <iosfwd>

namespace flashtally {
namespace diagnostics {

// What the command line asks of the daemon. It takes no arguments for its work: these three options are looked
// at before anything starts, and any other argument is ignored.
enum class Daemon_action {
    kRun,
    kHelp,
    kVersion,
    kCheckConfig,
};

// --help wins over --version, which wins over --check-config, wherever they stand.
Daemon_action daemon_action(int argc, const char* const* argv);

void print_daemon_usage(std::ostream& out);

}  // namespace diagnostics
}  // namespace flashtally
