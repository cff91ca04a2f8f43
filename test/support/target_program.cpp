#include "test/support/target_program.hpp"

#include <cstdint>
#include <fstream>
#include <optional>

namespace flashtally {
namespace testing {

namespace {

// The emulator's command line, its words separated by "|"; empty in a native build.
std::vector<std::string> emulator_command()
{
    std::vector<std::string> words;
    const std::string text = FLASHTALLY_PROGRAM_EMULATOR;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find('|', start);
        words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return words;
}

// The machine an ELF file is built for (e_machine), or none for anything else.
std::optional<std::uint16_t> elf_machine(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char header[20] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 0x7F || header[1] != 'E' ||
        header[2] != 'L' || header[3] != 'F') {
        return std::nullopt;
    }
    // Both the host and the target are little-endian.
    return static_cast<std::uint16_t>(header[18] | (header[19] << 8));
}

bool built_for_target(const std::string& program)
{
    // This test program is itself built for the target; under the emulator /proc/self/exe is the target program.
    static const std::optional<std::uint16_t> target = elf_machine("/proc/self/exe");
    const std::optional<std::uint16_t> machine = elf_machine(program);
    return target && machine && *machine == *target;
}

}  // namespace

std::vector<std::string> target_command(const std::vector<std::string>& command)
{
    std::map<std::string, std::string> no_environment;
    return target_command(command, no_environment);
}

std::vector<std::string> target_command(const std::vector<std::string>& command,
                                        std::map<std::string, std::string>& environment)
{
    static const std::vector<std::string> emulator = emulator_command();
    if (emulator.empty() || command.empty() || !built_for_target(command.front())) {
        return command;
    }
    std::vector<std::string> emulated = emulator;
    for (const char* loader_variable : {"LD_PRELOAD", "LD_LIBRARY_PATH"}) {
        const auto found = environment.find(loader_variable);
        if (found != environment.end()) {
            emulated.insert(emulated.end(), {"-E", found->first + "=" + found->second});
            environment.erase(found);
        }
    }
    emulated.insert(emulated.end(), command.begin(), command.end());
    return emulated;
}

}  // namespace testing
}  // namespace flashtally
