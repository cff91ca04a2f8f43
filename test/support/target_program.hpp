#pragma once

#include <map>
#include <string>
#include <vector>

namespace flashtally {
namespace testing {

// In a cross build the tests run under an emulator, and so must the programs of this build that they start: a
// program built for the target is started through the emulator, anything else (python3, tshark, dlt-daemon) as
// it is. In a native build every command stays as it is.
std::vector<std::string> target_command(const std::vector<std::string>& command);

// The same for a command with an environment of its own: the variables that the target's loader reads
// (LD_PRELOAD, LD_LIBRARY_PATH) are handed to the emulated program and taken out of the environment, so that
// the emulator's own loader does not try to load the target's libraries.
std::vector<std::string> target_command(const std::vector<std::string>& command,
                                        std::map<std::string, std::string>& environment);

}  // namespace testing
}  // namespace flashtally
