#include "app/daemon_options.hpp"

#include <cstring>
#include <ostream>

namespace flashtally {
namespace diagnostics {

namespace {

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

void print_daemon_usage(std::ostream& out)
{
    out << "Usage: flashtally [--check-config | --help | --version]\n"
           "\n"
           "Supervises the applications' annual flash write budgets and answers the DIDs 0x17F0 and 0x17F2.\n"
           "Started by systemd (flashtally.service); reads flashtally.json, scid_mapping.json and\n"
           "flashtally_com.json in " FLASHTALLY_CONFIG_DIR " and keeps its budget storage in " FLASHTALLY_STATE_DIR
           ".\n"
           "\n"
           "  --check-config  read the three configuration files and print every warning or error the daemon\n"
           "                  would log; exit 0 when it would start, 1 when not. Opens no socket, touches no state.\n"
           "  --help          this text\n"
           "  --version       the version\n"
           "Any other argument is ignored.\n";
}

}  // namespace diagnostics
}  // namespace flashtally
