// A level set with dlt-control applies to the context itself, in both directions: raised above the start-up level,
// messages that were not even built before reach DLT; lowered again, they are not built. A dlt-daemon started anew
// knows the application again, gets what was logged while there was none, and sets levels as the first one did.
#include "platform/log/logging.hpp"
#include "test/support/private_dlt_daemon.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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

bool has_dlt_tools()
{
    return access(DLT_DAEMON_BINARY, X_OK) == 0 && access(DLT_CONTROL_BINARY, X_OK) == 0;
}

// Starts the daemon and the logging at Info, reaching the daemon through its pipe directory.
void start_logging_at_info(Private_dlt_daemon& daemon)
{
    ASSERT_TRUE(daemon.start(std::chrono::seconds(10))) << "dlt-daemon did not come up; see " << daemon.log_path();
    setenv("DLT_PIPE_DIR", daemon.pipe_directory().c_str(), 1);
    ara::log::InitLogging("LVLC", "level control", LogLevel::kInfo, ara::log::LogMode::kRemote, "");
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
    if (!has_dlt_tools()) {
        GTEST_SKIP() << "needs dlt-daemon and dlt-control (Debian packages dlt-daemon and dlt-tools)";
    }
    Private_dlt_daemon daemon;
    ASSERT_NO_FATAL_FAILURE(start_logging_at_info(daemon));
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

// The texts of the application's DATA messages that the daemon forwarded, in order.
std::vector<std::string> data_texts(const Private_dlt_daemon& daemon)
{
    std::vector<std::string> texts;
    for (const Dlt_message& message : daemon.messages()) {
        if (message.app_id == "LVLC" && message.context_id == "DATA" && message.texts.size() == 1) {
            texts.push_back(message.texts[0]);
        }
    }
    return texts;
}

TEST(Level_control, a_dlt_daemon_started_anew_gets_what_was_logged_meanwhile_and_sets_levels_again)
{
    if (!has_dlt_tools()) {
        GTEST_SKIP() << "needs dlt-daemon and dlt-control (Debian packages dlt-daemon and dlt-tools)";
    }
    char folder_template[] = "/tmp/flashtally-dlt-restart-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    setenv("DLT_PIPE_DIR", folder.c_str(), 1);
    ara::log::Logger* data = nullptr;
    {
        Private_dlt_daemon first(folder);
        ASSERT_TRUE(first.start(std::chrono::seconds(10))) << "dlt-daemon did not come up; see " << first.log_path();
        ara::log::InitLogging("LVLC", "level control", LogLevel::kInfo, ara::log::LogMode::kRemote, "");
        data = &ara::log::CreateLogger("DATA", "Logging context for statistics data");
        ara::log::LogStream(LogLevel::kInfo, *data) << "to the first";
        ASSERT_TRUE(first.wait_until(std::chrono::seconds(10), [&first](const std::vector<Dlt_message>&) {
            return data_texts(first) == std::vector<std::string>{"to the first"};
        }));
    }
    // Logged while no dlt-daemon runs: kept for the next one.
    for (int index = 0; index < 20; ++index) {
        ara::log::LogStream(LogLevel::kInfo, *data) << "meanwhile " + std::to_string(index);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    Private_dlt_daemon second(folder);
    ASSERT_TRUE(second.start(std::chrono::seconds(10))) << "dlt-daemon did not come up; see " << second.log_path();
    std::vector<std::string> meanwhile;
    for (int index = 0; index < 20; ++index) {
        meanwhile.push_back("meanwhile " + std::to_string(index));
    }
    // Looked for once a second: within a few.
    EXPECT_TRUE(second.wait_until(std::chrono::seconds(10), [&second, &meanwhile](const std::vector<Dlt_message>&) {
        return data_texts(second) == meanwhile;
    })) << "the messages logged meanwhile did not arrive whole and in order";

    ASSERT_FALSE(data->IsLogEnabled(LogLevel::kDebug));
    ASSERT_EQ(set_level_with_dlt_control(second, "DATA", 5), 0);
    EXPECT_TRUE(becomes(*data, LogLevel::kDebug, true)) << "DATA did not follow dlt-control -l 5 of the new daemon";
    std::filesystem::remove_all(folder);
}

// A process that never stops logging keeps its sender busy: levels still follow dlt-control.
TEST(Level_control, a_level_is_applied_while_messages_keep_coming)
{
    if (!has_dlt_tools()) {
        GTEST_SKIP() << "needs dlt-daemon and dlt-control (Debian packages dlt-daemon and dlt-tools)";
    }
    Private_dlt_daemon daemon;
    ASSERT_NO_FATAL_FAILURE(start_logging_at_info(daemon));
    ara::log::Logger& data = ara::log::CreateLogger("DATA", "Logging context for statistics data");
    ara::log::Logger& busy = ara::log::CreateLogger("BUSY", "logs all the time");
    std::atomic<bool> stop{false};
    // Four threads as fast as they can: the queue is never empty when the sender looks.
    std::vector<std::thread> loggers;
    for (int thread = 0; thread < 4; ++thread) {
        loggers.emplace_back([&busy, &stop] {
            while (!stop) {
                ara::log::LogStream(LogLevel::kInfo, busy) << "busy";
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int status = set_level_with_dlt_control(daemon, "DATA", 5);
    const bool raised = becomes(data, LogLevel::kDebug, true);
    stop = true;
    for (std::thread& logger : loggers) {
        logger.join();
    }
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(raised) << "DATA did not follow dlt-control -l 5 while BUSY kept logging";
}

}  // namespace
