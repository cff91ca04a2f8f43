#include "app/init_ara_logging.hpp"
#include "platform/log/log_capture.hpp"
#include "platform/log/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

// The operator's level takes effect, and a mode that names nothing keeps the default with one warning.
TEST(Init_ara_logging, takes_the_level_from_the_environment_and_warns_once_about_a_bad_mode)
{
    char directory_template[] = "/tmp/flashtally-initlog-XXXXXX";
    ASSERT_NE(mkdtemp(directory_template), nullptr);
    setenv("DLT_PIPE_DIR", directory_template, 1);
    setenv("FLASHTALLY_LOG_LEVEL", "info", 1);
    setenv("FLASHTALLY_LOG_MODE", "loudly", 1);

    testing::internal::CaptureStderr();
    flashtally::init_ara_logging();
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings,
              "flashtally: FLASHTALLY_LOG_MODE=\"loudly\" is none of console, remote, both; the mode stays both\n");

    ara::log::Logger& data = ara::log::CreateLogger("DATA", "Logging context for statistics data");
    EXPECT_TRUE(data.IsLogEnabled(ara::log::LogLevel::kInfo));
    EXPECT_FALSE(data.IsLogEnabled(ara::log::LogLevel::kDebug));

    // Still on the console, as by default.
    testing::internal::CaptureStdout();
    ara::log::LogInfo() << "ready";
    ara::log::LogDebug() << "hidden";
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_THAT(console, testing::HasSubstr(" FTLY " + ara::log::default_context_id() + " info ready\n"));
    EXPECT_THAT(console, testing::Not(testing::HasSubstr("hidden")));
    std::filesystem::remove_all(directory_template);
}

}  // namespace
