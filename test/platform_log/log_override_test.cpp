#include "platform/log/log_override.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using ara::log::LogLevel;
using ara::log::LogMode;
using testing::HasSubstr;

constexpr LogLevel default_level = LogLevel::kVerbose;
constexpr LogMode default_mode = LogMode::kRemote | LogMode::kConsole;

struct Override_case {
    const char* level_text;
    const char* mode_text;
    LogLevel level;
    LogMode mode;
    // Texts the warnings hold, in order; empty: no warning.
    std::vector<std::string> warnings;
};

TEST(Log_override, names_change_the_defaults_and_anything_else_keeps_them_with_one_warning_each)
{
    const std::vector<Override_case> cases{
        {nullptr, nullptr, default_level, default_mode, {}},
        {"", "", default_level, default_mode, {}},
        {"off", nullptr, LogLevel::kOff, default_mode, {}},
        {"fatal", nullptr, LogLevel::kFatal, default_mode, {}},
        {"error", nullptr, LogLevel::kError, default_mode, {}},
        {"warn", nullptr, LogLevel::kWarn, default_mode, {}},
        {"info", nullptr, LogLevel::kInfo, default_mode, {}},
        {"debug", nullptr, LogLevel::kDebug, default_mode, {}},
        {"verbose", nullptr, LogLevel::kVerbose, default_mode, {}},
        {"INFO", "Console", LogLevel::kInfo, LogMode::kConsole, {}},
        {nullptr, "remote", default_level, LogMode::kRemote, {}},
        {nullptr, "both", default_level, LogMode::kRemote | LogMode::kConsole, {}},
        {"warning", nullptr, default_level, default_mode,
         {"FLASHTALLY_LOG_LEVEL=\"warning\" is none of off, fatal, error, warn, info, debug, verbose; the level "
          "stays verbose"}},
        {"4", "console", default_level, LogMode::kConsole, {"FLASHTALLY_LOG_LEVEL=\"4\""}},
        {"info", "file", LogLevel::kInfo, default_mode,
         {"FLASHTALLY_LOG_MODE=\"file\" is none of console, remote, both; the mode stays both"}},
        {" info", "console,remote", default_level, default_mode,
         {"FLASHTALLY_LOG_LEVEL=\" info\"", "FLASHTALLY_LOG_MODE=\"console,remote\""}},
        {"in\nfo", nullptr, default_level, default_mode, {"FLASHTALLY_LOG_LEVEL=\"in?fo\""}},
    };
    for (const Override_case& test_case : cases) {
        const std::string name = std::string(test_case.level_text != nullptr ? test_case.level_text : "(unset)") +
                                 " / " + (test_case.mode_text != nullptr ? test_case.mode_text : "(unset)");
        const ara::log::Log_override result =
            ara::log::override_log_settings(default_level, default_mode, test_case.level_text, test_case.mode_text);
        EXPECT_EQ(result.level, test_case.level) << name;
        EXPECT_EQ(result.mode, test_case.mode) << name;
        ASSERT_EQ(result.warnings.size(), test_case.warnings.size()) << name;
        for (std::size_t index = 0; index < test_case.warnings.size(); ++index) {
            EXPECT_THAT(result.warnings[index], HasSubstr(test_case.warnings[index])) << name;
        }
    }
}

TEST(Log_override, the_console_level_names_a_level_and_anything_else_keeps_every_level_on_the_console)
{
    const std::vector<std::pair<const char*, LogLevel>> named{
        {nullptr, LogLevel::kVerbose}, {"", LogLevel::kVerbose}, {"info", LogLevel::kInfo},
        {"Warn", LogLevel::kWarn},     {"off", LogLevel::kOff},  {"debug", LogLevel::kDebug}};
    for (const auto& [text, level] : named) {
        const auto result = ara::log::override_log_settings(default_level, default_mode, nullptr, nullptr, text);
        EXPECT_EQ(result.console_level, level) << (text != nullptr ? text : "(unset)");
        EXPECT_EQ(result.level, default_level);
        EXPECT_TRUE(result.warnings.empty());
    }
    const auto wrong = ara::log::override_log_settings(LogLevel::kWarn, default_mode, "info", nullptr, "journal");
    EXPECT_EQ(wrong.level, LogLevel::kInfo);
    EXPECT_EQ(wrong.console_level, LogLevel::kVerbose);
    ASSERT_EQ(wrong.warnings.size(), 1U);
    EXPECT_EQ(wrong.warnings[0], "FLASHTALLY_CONSOLE_LEVEL=\"journal\" is none of off, fatal, error, warn, info, "
                                 "debug, verbose; the console level stays verbose");
}

TEST(Log_override, warning_names_the_default_that_stays)
{
    const auto result = ara::log::override_log_settings(LogLevel::kWarn, LogMode::kConsole, "loud", "tty");
    ASSERT_EQ(result.warnings.size(), 2U);
    EXPECT_THAT(result.warnings[0], HasSubstr("the level stays warn"));
    EXPECT_THAT(result.warnings[1], HasSubstr("the mode stays console"));
    EXPECT_EQ(result.level, LogLevel::kWarn);
    EXPECT_EQ(result.mode, LogMode::kConsole);
}

}  // namespace
