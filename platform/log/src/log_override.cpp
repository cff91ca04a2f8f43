#include "platform/log/log_override.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace ara {
namespace log {
namespace {

constexpr std::array<LogLevel, 7> levels{LogLevel::kOff,  LogLevel::kFatal, LogLevel::kError,  LogLevel::kWarn,
                                         LogLevel::kInfo, LogLevel::kDebug, LogLevel::kVerbose};

const std::array<std::pair<const char*, LogMode>, 3> modes{{{"console", LogMode::kConsole},
                                                            {"remote", LogMode::kRemote},
                                                            {"both", LogMode::kRemote | LogMode::kConsole}}};

std::string lower_case(const char* text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return lowered;
}

const char* mode_name(LogMode mode)
{
    for (const auto& entry : modes) {
        if (entry.second == mode) {
            return entry.first;
        }
    }
    return "the built-in mode";
}

bool is_set(const char* text) { return text != nullptr && *text != '\0'; }

// The operator's text as the warning quotes it: control characters would break the console line.
std::string quoted(const char* text)
{
    std::string shown = "\"";
    for (const char* character = text; *character != '\0'; ++character) {
        const auto code = static_cast<unsigned char>(*character);
        shown += code < 0x20U || code == 0x7FU ? '?' : *character;
    }
    return shown + "\"";
}

}  // namespace

Log_override override_log_settings(LogLevel default_level, LogMode default_mode, const char* level_text,
                                   const char* mode_text)
{
    Log_override result{default_level, default_mode, {}};
    if (is_set(level_text)) {
        const std::string wanted = lower_case(level_text);
        const auto found = std::find_if(levels.begin(), levels.end(),
                                        [&wanted](LogLevel level) { return wanted == level_name(level); });
        if (found != levels.end()) {
            result.level = *found;
        } else {
            result.warnings.push_back("FLASHTALLY_LOG_LEVEL=" + quoted(level_text) +
                                      " is none of off, fatal, error, warn, info, debug, verbose; the level stays " +
                                      level_name(default_level));
        }
    }
    if (is_set(mode_text)) {
        const std::string wanted = lower_case(mode_text);
        const auto found = std::find_if(modes.begin(), modes.end(),
                                        [&wanted](const auto& entry) { return wanted == entry.first; });
        if (found != modes.end()) {
            result.mode = found->second;
        } else {
            result.warnings.push_back("FLASHTALLY_LOG_MODE=" + quoted(mode_text) +
                                      " is none of console, remote, both; the mode stays " +
                                      mode_name(default_mode));
        }
    }
    return result;
}

Log_override log_override_from_environment(LogLevel default_level, LogMode default_mode)
{
    return override_log_settings(default_level, default_mode, std::getenv("FLASHTALLY_LOG_LEVEL"),
                                 std::getenv("FLASHTALLY_LOG_MODE"));
}

}  // namespace log
}  // namespace ara
