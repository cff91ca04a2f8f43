// A level set with dlt-control applies to the context itself, in both directions: raised above the start-up level,
// messages that were not even built before reach DLT; lowered again, they are not built.
#include "platform/log/logging.hpp"
#include "test/support/private_dlt_daemon.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using ara::log::LogLevel;
using flashtally::testing::Dlt_message;
using flashtally::testing::Private_dlt_daemon;

// dlt-control's exit status, -1 when it could not be run.
int set_level_with_dlt_control(const Private_dlt_daemon& daemon, const std::string& context, int level)
{
    const std::string port = std::to_string(daemon.port());
    const std::string level_text = std::to_string(level);
    std::vector<std::string> words{DLT_CONTROL_BINARY, "-p", port,     "-a",       "LVLC", "-c",
                                   context,            "-l", level_text, "127.0.0.1"};
    std::vector<char*> arguments;
    for (std::string& word : words) {
        arguments.push_back(word.data());
    }
    arguments.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, DLT_CONTROL_BINARY, nullptr, nullptr, arguments.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

bool becomes(const ara::log::Logger& logger, LogLevel level, bool enabled)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (logger.IsLogEnabled(level) != enabled) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(Level_control, dlt_control_raises_a_context_above_its_start_level_and_lowers_it_again)
{
    if (access(DLT_DAEMON_BINARY, X_OK) != 0 || access(DLT_CONTROL_BINARY, X_OK) != 0) {
        GTEST_SKIP() << "needs dlt-daemon and dlt-control (Debian packages dlt-daemon and dlt-tools)";
    }
    Private_dlt_daemon daemon;
    ASSERT_TRUE(daemon.start(std::chrono::seconds(10))) << "dlt-daemon did not come up; see " << daemon.log_path();
    setenv("DLT_PIPE_DIR", daemon.pipe_directory().c_str(), 1);
    ara::log::InitLogging("LVLC", "level control", LogLevel::kInfo, ara::log::LogMode::kRemote, "");
    ara::log::Logger& data = ara::log::CreateLogger("DATA", "Logging context for statistics data");
    ara::log::Logger& other = ara::log::CreateLogger("OTHR", "a context dlt-control leaves alone");
    ASSERT_FALSE(data.IsLogEnabled(LogLevel::kDebug));

    // Raised: Debug is built and arrives.
    ASSERT_EQ(set_level_with_dlt_control(daemon, "DATA", 5), 0);
    ASSERT_TRUE(becomes(data, LogLevel::kDebug, true)) << "DATA did not follow dlt-control -l 5";
    EXPECT_FALSE(data.IsLogEnabled(LogLevel::kVerbose));
    EXPECT_FALSE(other.IsLogEnabled(LogLevel::kDebug));
    ara::log::LogStream(LogLevel::kDebug, data) << "raised";
    const auto raised = daemon.receive_until(std::chrono::seconds(10), [](const Dlt_message& message) {
        return message.app_id == "LVLC" && message.context_id == "DATA" &&
               message.texts == std::vector<std::string>{"raised"};
    });
    ASSERT_TRUE(raised.has_value()) << "the Debug message did not arrive after raising the level";
    EXPECT_EQ(raised->level, 5U);

    // Lowered below the start level: Info is no longer built, Warn still is.
    ASSERT_EQ(set_level_with_dlt_control(daemon, "DATA", 3), 0);
    ASSERT_TRUE(becomes(data, LogLevel::kInfo, false)) << "DATA did not follow dlt-control -l 3";
    EXPECT_TRUE(data.IsLogEnabled(LogLevel::kWarn));
    EXPECT_TRUE(other.IsLogEnabled(LogLevel::kInfo));
    ara::log::LogStream(LogLevel::kInfo, data) << "lowered";
    ara::log::LogStream(LogLevel::kWarn, data) << "still sent";
    const auto after = daemon.receive_until(std::chrono::seconds(10), [](const Dlt_message& message) {
        return message.app_id == "LVLC" && message.context_id == "DATA";
    });
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->texts, std::vector<std::string>{"still sent"}) << "the Info message was sent at Warn";
}

}  // namespace
