#include "platform/log/logging.hpp"
#include "test/support/target_program.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using ara::log::LogLevel;
using ara::log::LogMode;

// A private, empty pipe directory: no dlt-daemon listens there.
std::string private_pipe_directory()
{
    char directory_template[] = "/tmp/flashtally-nodlt-XXXXXX";
    if (mkdtemp(directory_template) == nullptr) {
        return {};
    }
    return directory_template;
}

std::vector<pid_t> other_threads()
{
    std::vector<pid_t> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return threads;
    }
    while (const dirent* entry = readdir(tasks)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && std::stoi(name) != getpid()) {
            threads.push_back(std::stoi(name));
        }
    }
    closedir(tasks);
    return threads;
}

std::uint64_t blocked_signals(pid_t thread)
{
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return 0;
}

constexpr std::uint64_t signal_bit(int signal_number) { return std::uint64_t{1} << (signal_number - 1); }

// Runs the body in a child process and waits for it at most the given time.
// Returns the exit status, or -1 when the child had to be killed.
int run_in_child(const std::function<void()>& body, std::chrono::seconds limit)
{
    const pid_t child = fork();
    if (child == 0) {
        body();
        std::exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Remote_logging_without_daemon, the_logging_threads_block_the_stop_signals_and_the_main_thread_does_not)
{
    const std::string directory = private_pipe_directory();
    ASSERT_FALSE(directory.empty());
    setenv("DLT_PIPE_DIR", directory.c_str(), 1);
    const std::vector<pid_t> before = other_threads();

    ara::log::InitLogging("FTLY", "flashtally", LogLevel::kVerbose, LogMode::kRemote, "");
    ara::log::LogDebug() << "no daemon listens";

    const std::vector<pid_t> after = other_threads();
    ASSERT_GT(after.size(), before.size()) << "the logging started no thread";
    for (const pid_t thread : after) {
        const std::uint64_t mask = blocked_signals(thread);
        EXPECT_NE(mask & signal_bit(SIGTERM), 0U) << "thread " << thread;
        EXPECT_NE(mask & signal_bit(SIGINT), 0U) << "thread " << thread;
        EXPECT_NE(mask & signal_bit(SIGABRT), 0U) << "thread " << thread;
    }
    const std::uint64_t main_mask = blocked_signals(getpid());
    EXPECT_EQ(main_mask & (signal_bit(SIGTERM) | signal_bit(SIGINT) | signal_bit(SIGABRT)), 0U);
    std::filesystem::remove_all(directory);
}

TEST(Remote_logging_without_daemon, neither_blocks_nor_fails_and_the_process_exits_promptly)
{
    const std::string directory = private_pipe_directory();
    ASSERT_FALSE(directory.empty());
    // The messages held back for a dlt-daemon are resent at exit for a bounded time only: the process ends well
    // before the limit.
    const int status = run_in_child(
        [&directory] {
            setenv("DLT_PIPE_DIR", directory.c_str(), 1);
            ara::log::InitLogging("FTLY", "flashtally", LogLevel::kVerbose, LogMode::kRemote, "");
            ara::log::Logger& data = ara::log::CreateLogger("DATA", "Logging context for statistics data");
            for (std::uint32_t index = 0; index < 2000; ++index) {
                ara::log::LogStream(LogLevel::kDebug, data) << "buffered" << index;
            }
        },
        std::chrono::seconds(6));
    EXPECT_EQ(status, 0);
    std::filesystem::remove_all(directory);
}

// With no dlt-daemon the logging keeps what fits in its buffer (made small here through the setting DLT applications
// read) and drops the rest: the drops are counted and reported in a warning by the next message, or at exit, with
// what the buffer still holds then, which no daemon took either: every message is accounted for. A process of its
// own, so that the logging starts afresh.
TEST(Remote_logging_without_daemon, dropped_messages_are_counted_and_reported_in_a_warning)
{
    const std::string directory = private_pipe_directory();
    ASSERT_FALSE(directory.empty());
    const std::string console = directory + "/console.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> command = flashtally::testing::target_command({DLT_BURST_HELPER, "console-flood"});
    std::vector<char*> arguments;
    for (std::string& word : command) {
        arguments.push_back(word.data());
    }
    arguments.push_back(nullptr);
    std::vector<std::string> variables{"DLT_PIPE_DIR=" + directory, "DLT_USER_BUFFER_MAX=20000"};
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);
    pid_t helper = 0;
    ASSERT_EQ(posix_spawn(&helper, arguments[0], &actions, nullptr, arguments.data(), environment.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    constexpr std::uint64_t messages = 4 * 300;
    std::ifstream lines(console);
    std::uint64_t reported = 0;
    std::uint64_t first_report = 0;
    int reports = 0;
    const std::string start = "BRST MAIN warn DLT: dropped ";
    const std::string end = " messages: the dlt-daemon did not take them in time";
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(start);
        if (at == std::string::npos) {
            continue;
        }
        ++reports;
        ASSERT_EQ(line.size() > end.size() ? line.substr(line.size() - end.size()) : "", end) << line;
        const std::uint64_t count = std::stoull(line.substr(at + start.size()));
        first_report = reports == 1 ? count : first_report;
        reported += count;
    }
    // One warning at exit, or a first one while the burst was still logged and the rest at exit.
    EXPECT_GE(reports, 1);
    EXPECT_LE(reports, 2);
    EXPECT_GT(first_report, 0U);
    if (reports == 2) {
        EXPECT_LT(first_report, messages);
    }
    // The burst's messages and the warnings logged before the last one.
    EXPECT_GE(reported, messages);
    EXPECT_LE(reported, messages + 3);
    std::filesystem::remove_all(directory);
}

}  // namespace
