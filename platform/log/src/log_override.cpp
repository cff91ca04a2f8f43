#include "platform/log/log_override.hpp"

#include "platform/log/src/log_registry.hpp"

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

// The level the text names; otherwise the default stays and a warning says so.
LogLevel chosen_level(const char* variable, const char* text, LogLevel default_level, const char* what,
                      std::vector<std::string>& warnings)
{
    if (!is_set(text)) {
        return default_level;
    }
    const std::string wanted = lower_case(text);
    const auto found =
        std::find_if(levels.begin(), levels.end(), [&wanted](LogLevel level) { return wanted == level_name(level); });
    if (found != levels.end()) {
        return *found;
    }
    warnings.push_back(std::string(variable) + "=" + quoted(text) +
                       " is none of off, fatal, error, warn, info, debug, verbose; " + what + " stays " +
                       level_name(default_level));
    return default_level;
}

}  // namespace

Log_override override_log_settings(LogLevel default_level, LogMode default_mode, const char* level_text,
                                   const char* mode_text, const char* console_level_text)
{
    Log_override result{default_level, default_mode, LogLevel::kVerbose, {}};
    result.level = chosen_level("FLASHTALLY_LOG_LEVEL", level_text, default_level, "the level", result.warnings);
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
    result.console_level = chosen_level("FLASHTALLY_CONSOLE_LEVEL", console_level_text, LogLevel::kVerbose,
                                        "the console level", result.warnings);
    return result;
}

Log_override log_override_from_environment(LogLevel default_level, LogMode default_mode)
{
    return override_log_settings(default_level, default_mode, std::getenv("FLASHTALLY_LOG_LEVEL"),
                                 std::getenv("FLASHTALLY_LOG_MODE"), std::getenv("FLASHTALLY_CONSOLE_LEVEL"));
}

void set_console_level(LogLevel level) noexcept { detail::Log_registry::instance().set_console_level(level); }

}  // namespace log
}  // namespace ara
