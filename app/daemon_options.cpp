#include "app/daemon_options.hpp"

#include "cli/command_line.hpp"
#include "cli/nearest_name.hpp"
#include "platform/log/logging.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>

namespace flashtally {
namespace diagnostics {

namespace {

const std::vector<std::string> daemon_options{"--check-config", "--help", "--version"};

bool given(int argc, const char* const* argv, const char* option)
{
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], option) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

Daemon_action daemon_action(int argc, const char* const* argv)
{
    if (given(argc, argv, "--help")) {
        return Daemon_action::kHelp;
    }
    if (given(argc, argv, "--version")) {
        return Daemon_action::kVersion;
    }
    if (given(argc, argv, "--check-config")) {
        return Daemon_action::kCheckConfig;
    }
    return Daemon_action::kRun;
}

std::vector<std::string> unknown_arguments(int argc, const char* const* argv)
{
    std::vector<std::string> unknown;
    for (int index = 1; index < argc; ++index) {
        if (std::find(daemon_options.begin(), daemon_options.end(), argv[index]) == daemon_options.end()) {
            unknown.emplace_back(argv[index]);
        }
    }
    return unknown;
}

void warn_about_unknown_arguments(const std::vector<std::string>& unknown)
{
    if (unknown.empty()) {
        return;
    }
    std::string named;
    for (const std::string& argument : unknown) {
        named += (named.empty() ? "\"" : ", \"") + cli::printable(argument) + "\"";
        if (const std::optional<std::string> meant = cli::nearest_name(argument, daemon_options)) {
            named += " (did you mean " + *meant + "?)";
        }
    }
    ara::log::LogWarn() << "Unknown command-line arguments ignored:" << named
                        << "- the daemon starts as without them; it knows --check-config, --help and --version";
}

void print_daemon_usage(std::ostream& out)
{
    out << "Usage: flashtally [--check-config | --help | --version]\n"
           "\n"
           "Supervises the applications' annual flash write budgets and answers the DIDs 0x17F0 and 0x17F2.\n"
           "Started by systemd (flashtally.service); reads flashtally.json, scid_mapping.json,\n"
           "flashtally_com.json and, when there, flashtally_wear.json in " FLASHTALLY_CONFIG_DIR "\n"
           "and keeps its budget storage in " FLASHTALLY_STATE_DIR ".\n"
           "\n"
           "  --check-config  the pre-flight check: read each configuration file as its program would (also\n"
           "                  flashtally_doip.json) and look at the state directory; print one line per finding,\n"
           "                  FILE[:LINE:COLUMN]: error|warn|note: [/KEY: ]TEXT, then whether the daemon would\n"
           "                  start; exit 0 when it would, 1 when not. Binds no socket, changes nothing.\n"
           "  --help          this text\n"
           "  --version       the version\n"
           "Any other argument is named in one warning and otherwise ignored: the daemon starts.\n";
}

}  // namespace diagnostics
}  // namespace flashtally
