#pragma once

#include "platform/log/log_level.hpp"

#include <string>
#include <vector>

namespace ara {
namespace log {

// The level and back ends an operator asked for in place of a program's defaults.
struct Log_override {
    LogLevel level;
    LogMode mode;
    // The console's own ceiling below the contexts' levels; verbose lets every level through.
    LogLevel console_level;
    // One text per value that named no level or mode; that value keeps its default.
    std::vector<std::string> warnings;
};

// The values of FLASHTALLY_LOG_LEVEL (off, fatal, error, warn, info, debug or verbose), FLASHTALLY_LOG_MODE
// (console, remote or both) and FLASHTALLY_CONSOLE_LEVEL (a level, as the first), in any case; a null or empty
// text keeps the default.
Log_override override_log_settings(LogLevel default_level, LogMode default_mode, const char* level_text,
                                   const char* mode_text, const char* console_level_text = nullptr);

// The same with the environment variables FLASHTALLY_LOG_LEVEL, FLASHTALLY_LOG_MODE and FLASHTALLY_CONSOLE_LEVEL.
Log_override log_override_from_environment(LogLevel default_level, LogMode default_mode);

// From now on the console writes only messages at this level or above (verbose: all of them); a context's level,
// set at start or by the dlt-daemon, still decides whether a message is written at all. Any thread, any time.
void set_console_level(LogLevel level) noexcept;

}  // namespace log
}  // namespace ara
