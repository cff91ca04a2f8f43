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
    // One text per value that named no level or mode; that value keeps its default.
    std::vector<std::string> warnings;
};

// The values of FLASHTALLY_LOG_LEVEL (off, fatal, error, warn, info, debug or verbose) and FLASHTALLY_LOG_MODE
// (console, remote or both), in any case; a null or empty text keeps the default.
Log_override override_log_settings(LogLevel default_level, LogMode default_mode, const char* level_text,
                                   const char* mode_text);

// The same with the environment variables FLASHTALLY_LOG_LEVEL and FLASHTALLY_LOG_MODE.
Log_override log_override_from_environment(LogLevel default_level, LogMode default_mode);

}  // namespace log
}  // namespace ara
