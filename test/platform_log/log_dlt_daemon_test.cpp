#include "platform/log/logging.hpp"
#include "test/support/private_dlt_daemon.hpp"
#include "test/support/target_program.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace {

using ara::log::Log_piece;
using ara::log::LogLevel;
using ara::log::LogMode;
using flashtally::testing::Dlt_message;
using flashtally::testing::Private_dlt_daemon;

TEST(Remote_logging, a_message_arrives_at_a_real_dlt_daemon_under_its_app_and_context_with_typed_pieces)
{
    if (access(DLT_DAEMON_BINARY, X_OK) != 0) {
        GTEST_SKIP() << DLT_DAEMON_BINARY << " is not installed (Debian package dlt-daemon)";
    }
    Private_dlt_daemon daemon;
    ASSERT_TRUE(daemon.start(std::chrono::seconds(10))) << "dlt-daemon did not come up; see " << daemon.log_path();

    // The application reaches the private daemon through its pipe directory.
    setenv("DLT_PIPE_DIR", daemon.pipe_directory().c_str(), 1);
    // Made before initialisation: must be registered once logging starts.
    ara::log::Logger& data = ara::log::CreateLogger("DATA", "Logging context for statistics data");
    ara::log::InitLogging("FTLY", "flashtally", LogLevel::kVerbose, LogMode::kRemote, "");
    ara::log::Logger& late = ara::log::CreateLogger("LATE", "made after initialisation");

    ara::log::LogStream(LogLevel::kDebug, data)
        << "Stats:" << std::string("app") << static_cast<std::int64_t>(-3) << static_cast<std::uint8_t>(200)
        << static_cast<std::uint32_t>(4000000000U) << static_cast<std::uint64_t>(18446744073709551615ULL);
    ara::log::LogStream(LogLevel::kWarn, late) << "late context";
    // Longer than one DLT message can carry.
    const std::string long_text(3000, 'j');
    ara::log::LogStream(LogLevel::kInfo, late) << "long" << long_text << static_cast<std::uint64_t>(42)
                                                << long_text;

    const auto statistics = daemon.receive_until(std::chrono::seconds(10), [](const Dlt_message& message) {
        return message.app_id == "FTLY" && message.context_id == "DATA";
    });
    ASSERT_TRUE(statistics.has_value()) << "no FTLY/DATA message arrived";
    EXPECT_TRUE(statistics->verbose);
    // A log viewer tells two runs, or the daemon and its gateway, apart by the session id.
    EXPECT_EQ(statistics->session_id, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(statistics->level, 5U);
    EXPECT_TRUE(statistics->arguments_understood);
    const std::vector<Log_piece> expected{std::string("Stats:"),       std::string("app"),
                                          std::int64_t{-3},            std::uint8_t{200},
                                          std::uint32_t{4000000000U}, std::uint64_t{18446744073709551615ULL}};
    EXPECT_EQ(statistics->arguments, expected);

    const auto late_message = daemon.receive_until(std::chrono::seconds(10), [](const Dlt_message& message) {
        return message.app_id == "FTLY" && message.context_id == "LATE";
    });
    ASSERT_TRUE(late_message.has_value()) << "no FTLY/LATE message arrived";
    EXPECT_EQ(late_message->level, 3U);
    EXPECT_EQ(late_message->arguments, std::vector<Log_piece>{std::string("late context")});

    const auto long_message = daemon.receive_until(std::chrono::seconds(10), [](const Dlt_message& message) {
        return message.app_id == "FTLY" && message.context_id == "LATE" && message.level == 4U;
    });
    ASSERT_TRUE(long_message.has_value()) << "the long message did not arrive";
    // Both texts are cut, the first leaving room for the pieces after it.
    ASSERT_EQ(long_message->arguments.size(), 4U);
    EXPECT_EQ(std::get<std::string>(long_message->arguments[0]), "long");
    EXPECT_EQ(std::get<std::uint64_t>(long_message->arguments[2]), 42U);
    for (const std::size_t index : {1U, 3U}) {
        const auto& cut = std::get<std::string>(long_message->arguments[index]);
        EXPECT_LT(cut.size(), long_text.size()) << "piece " << index;
        ASSERT_GT(cut.size(), 3U) << "piece " << index;
        EXPECT_EQ(cut.substr(cut.size() - 3), "...") << "piece " << index;
        EXPECT_EQ(cut.find_first_not_of('j'), cut.size() - 3) << "piece " << index;
    }
    EXPECT_GT(std::get<std::string>(long_message->arguments[1]).size(), 1000U);
}

// Runs the burst helper against the daemon and checks that every message of its threads arrived, in each thread's
// order; a message of the burst has the pieces "burst", the thread and its number, and the filler in a flood.
void expect_every_burst_message(const Private_dlt_daemon& daemon, const char* mode, std::uint32_t per_thread,
                                std::size_t pieces, std::chrono::seconds limit,
                                std::vector<std::string> helper_environment = {})
{
    const std::string pipe_directory = "DLT_PIPE_DIR=" + daemon.pipe_directory();
    std::vector<std::string> command = flashtally::testing::target_command({DLT_BURST_HELPER, mode});
    std::vector<char*> arguments;
    for (std::string& word : command) {
        arguments.push_back(word.data());
    }
    arguments.push_back(nullptr);
    std::vector<char*> environment{const_cast<char*>(pipe_directory.c_str())};
    for (std::string& variable : helper_environment) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    pid_t helper = 0;
    ASSERT_EQ(posix_spawn(&helper, arguments[0], nullptr, nullptr, arguments.data(), environment.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    constexpr std::uint32_t threads = 4;
    const auto burst = [pieces](const Dlt_message& message) {
        return message.app_id == "BRST" && message.context_id == "BRST" && message.arguments.size() == pieces;
    };
    ASSERT_TRUE(daemon.wait_until(limit, [&](const std::vector<Dlt_message>& messages) {
        return std::count_if(messages.begin(), messages.end(), burst) >= threads * per_thread;
    })) << "not every message arrived";
    std::vector<std::uint32_t> next(threads, 0);
    for (const Dlt_message& message : daemon.messages()) {
        if (!burst(message)) {
            continue;
        }
        const auto thread = std::get<std::uint32_t>(message.arguments[1]);
        const auto number = std::get<std::uint32_t>(message.arguments[2]);
        ASSERT_LT(thread, threads);
        EXPECT_EQ(number, next[thread]) << "thread " << thread;
        next[thread] = number + 1;
    }
    EXPECT_EQ(next, std::vector<std::uint32_t>(threads, per_thread));
}

// Messages go to the dlt-daemon on a thread of their own: none is lost, each thread's arrive in its order, and the ones
// still queued when the process returns from main reach the daemon too.
TEST(Remote_logging, every_message_of_several_threads_arrives_in_each_threads_order_also_at_exit)
{
    if (access(DLT_DAEMON_BINARY, X_OK) != 0) {
        GTEST_SKIP() << DLT_DAEMON_BINARY << " is not installed (Debian package dlt-daemon)";
    }
    Private_dlt_daemon daemon;
    ASSERT_TRUE(daemon.start(std::chrono::seconds(10))) << "dlt-daemon did not come up; see " << daemon.log_path();
    expect_every_burst_message(daemon, "burst", 250, 3, std::chrono::seconds(20));
}

// Hundreds of kilobytes logged as fast as the threads can, the dlt-daemon on the same core and the buffer of what it
// has not taken made small: far more than the FIFO and that buffer hold, though within the logging's own queue, so
// the logging has to wait for the dlt-daemon instead of dropping what does not fit.
TEST(Remote_logging, a_flood_far_beyond_the_held_back_buffer_arrives_whole)
{
    if (access(DLT_DAEMON_BINARY, X_OK) != 0) {
        GTEST_SKIP() << DLT_DAEMON_BINARY << " is not installed (Debian package dlt-daemon)";
    }
    cpu_set_t own{};
    ASSERT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);
    cpu_set_t one{};
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &own)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    // The daemon and the helper inherit the one core.
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    {
        Private_dlt_daemon daemon;
        const bool started = daemon.start(std::chrono::seconds(10));
        if (started) {
            expect_every_burst_message(daemon, "flood", 300, 4, std::chrono::seconds(60),
                                       {"DLT_USER_BUFFER_MAX=20000"});
        }
        sched_setaffinity(0, sizeof(own), &own);
        ASSERT_TRUE(started) << "dlt-daemon did not come up; see " << daemon.log_path();
    }
}

}  // namespace
