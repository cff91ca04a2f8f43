#pragma once

#include <cstdint>

namespace ara {
namespace log {

enum class LogLevel : std::uint8_t {
    kOff = 0x00,
    kFatal = 0x01,
    kError = 0x02,
    kWarn = 0x03,
    kInfo = 0x04,
    kDebug = 0x05,
    kVerbose = 0x06,
};

// The level's name as the console writes it: "off", "fatal", ... "verbose".
const char* level_name(LogLevel level);

// Bit flags; InitLogging accepts any combination.
enum class LogMode : std::uint8_t {
    kRemote = 0x01,
    kFile = 0x02,
    kConsole = 0x04,
};

constexpr LogMode operator|(LogMode lhs, LogMode rhs)
{
    return static_cast<LogMode>(static_cast<std::uint8_t>(lhs) | static_cast<std::uint8_t>(rhs));
}

constexpr bool has_mode(LogMode mode, LogMode flag)
{
    return (static_cast<std::uint8_t>(mode) & static_cast<std::uint8_t>(flag)) != 0U;
}

}  // namespace log
}  // namespace ara
