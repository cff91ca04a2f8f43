#include "app/init_ara_logging.hpp"
#include "platform/log/log_capture.hpp"
#include "platform/log/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

TEST(Init_ara_logging, logs_as_ftly_on_the_console_at_every_level_up_to_verbose)
{
    // Keep the logging away from a dlt-daemon that may run on this machine.
    char directory_template[] = "/tmp/flashtally-initlog-XXXXXX";
    ASSERT_NE(mkdtemp(directory_template), nullptr);
    setenv("DLT_PIPE_DIR", directory_template, 1);

    flashtally::init_ara_logging();
    ara::log::Logger& data = ara::log::CreateLogger("DATA", "Logging context for statistics data");
    EXPECT_TRUE(data.IsLogEnabled(ara::log::LogLevel::kVerbose));

    testing::internal::CaptureStdout();
    ara::log::LogVerbose() << "ready";
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_THAT(console, testing::HasSubstr(" FTLY " + ara::log::default_context_id() + " verbose ready\n"));
    std::filesystem::remove_all(directory_template);
}

}  // namespace
