#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace flashtally {
namespace diagnostics {

// What the command line asks of the daemon. It takes no arguments for its work: these three options are looked
// at before anything starts, and any other argument is only named in a warning.
enum class Daemon_action {
    kRun,
    kHelp,
    kVersion,
    kCheckConfig,
};

// --help wins over --version, which wins over --check-config, wherever they stand.
Daemon_action daemon_action(int argc, const char* const* argv);

void print_daemon_usage(std::ostream& out);

// The arguments that are none of the three options, in their order; the daemon starts all the same.
std::vector<std::string> unknown_arguments(int argc, const char* const* argv);

// Writes one Warn that names each of them (quoted, control characters escaped), with the option a mistyped one
// most likely meant; nothing when there is none.
void warn_about_unknown_arguments(const std::vector<std::string>& unknown);

}  // namespace diagnostics
}  // namespace flashtally
