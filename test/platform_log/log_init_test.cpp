#include "platform/log/log_capture.hpp"
#include "platform/log/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using ara::log::LogLevel;
using ara::log::LogMode;
using testing::MatchesRegex;

std::string read_file(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// One initialisation per process, so one case covers what depends on it.
TEST(Init_logging, sets_level_and_back_ends_for_contexts_made_before_and_after_it)
{
    char directory_template[] = "/tmp/flashtally-log-XXXXXX";
    ASSERT_NE(mkdtemp(directory_template), nullptr);
    const std::string directory = directory_template;

    ara::log::Logger& early = ara::log::CreateLogger("EARL", "made before initialisation");
    EXPECT_TRUE(early.IsLogEnabled(LogLevel::kVerbose));

    ara::log::InitLogging("FTLY", "flashtally", LogLevel::kWarn, LogMode::kConsole | LogMode::kFile, directory);
    // Later calls change nothing.
    ara::log::InitLogging("OTHR", "other", LogLevel::kVerbose, LogMode::kConsole, "");

    ara::log::Logger& late = ara::log::CreateLogger("DATA", "Logging context for statistics data");
    for (ara::log::Logger* logger : {&early, &late}) {
        EXPECT_TRUE(logger->IsLogEnabled(LogLevel::kError));
        EXPECT_TRUE(logger->IsLogEnabled(LogLevel::kWarn));
        EXPECT_FALSE(logger->IsLogEnabled(LogLevel::kInfo));
        EXPECT_FALSE(logger->IsLogEnabled(LogLevel::kDebug));
    }

    ara::log::Log_capture capture;
    testing::internal::CaptureStdout();
    ara::log::LogDebug() << "filtered";
    ara::log::LogStream(LogLevel::kDebug, early) << "filtered too";
    ara::log::LogStream(LogLevel::kWarn, late) << "Budget" << static_cast<std::uint8_t>(5) << "of"
                                               << static_cast<std::int64_t>(-7);
    const std::string console = testing::internal::GetCapturedStdout();

    ASSERT_EQ(capture.records().size(), 1U);
    const std::string line_format =
        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} FTLY DATA warn Budget 5 of -7\n";
    EXPECT_THAT(console, MatchesRegex(line_format));
    EXPECT_THAT(read_file(directory + "/FTLY.log"), MatchesRegex(line_format));
    std::filesystem::remove_all(directory);
}

}  // namespace
