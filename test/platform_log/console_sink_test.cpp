#include "platform/log/src/console_sink.hpp"
#include "test/support/target_program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using ara::log::LogLevel;
using ara::log::detail::Console_kind;
using ara::log::detail::Console_sink;

std::string read_file(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Longer than the buffer of any stream.
constexpr std::size_t longer_than_a_buffer = 200 * 1024;

// Starts the helper with the argument, under the emulator in a cross build; its process id, or -1.
pid_t start_helper(const std::string& argument, const posix_spawn_file_actions_t* actions, char* const* environment)
{
    std::vector<std::string> command = flashtally::testing::target_command({CONSOLE_END_HELPER, argument});
    std::vector<char*> arguments;
    for (std::string& word : command) {
        arguments.push_back(word.data());
    }
    arguments.push_back(nullptr);
    pid_t child = -1;
    return posix_spawn(&child, arguments[0], actions, nullptr, arguments.data(), environment) == 0 ? child : -1;
}

// A sanitizer reports a fault itself, after the handlers under test have had it, and then exits, or aborts where
// abort_on_error is set, instead of dying of the signal.
bool ended_by(int status, int signal_number)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (signal_number == SIGSEGV &&
        ((WIFEXITED(status) && WEXITSTATUS(status) != 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT))) {
        return true;
    }
#endif
    return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

class Console_sink_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char directory_template[] = "/tmp/flashtally-console-XXXXXX";
        ASSERT_NE(mkdtemp(directory_template), nullptr);
        directory = directory_template;
        path = directory + "/console.txt";
        stream = std::fopen(path.c_str(), "we");
        ASSERT_NE(stream, nullptr);
    }

    void TearDown() override
    {
        if (stream != nullptr) {
            std::fclose(stream);
        }
        std::filesystem::remove_all(directory);
    }

    std::string journal_stream_of(int descriptor) const
    {
        struct stat status {};
        fstat(descriptor, &status);
        return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    }

    std::string directory;
    std::string path;
    std::FILE* stream{nullptr};
};

TEST_F(Console_sink_test, kind_is_terminal_for_a_terminal_journal_for_the_named_stream_and_other_otherwise)
{
    const int descriptor = fileno(stream);
    const std::string own = journal_stream_of(descriptor);
    const std::string other_inode = own.substr(0, own.find(':') + 1) + "1";
    struct Kind_case {
        const char* journal_stream;
        Console_kind kind;
    };
    const std::vector<Kind_case> cases{{nullptr, Console_kind::other},
                                       {own.c_str(), Console_kind::journal},
                                       {other_inode.c_str(), Console_kind::other},
                                       {"", Console_kind::other},
                                       {"garbage", Console_kind::other},
                                       {(own + ":7").c_str(), Console_kind::other}};
    for (const Kind_case& test_case : cases) {
        EXPECT_EQ(ara::log::detail::console_kind(descriptor, test_case.journal_stream), test_case.kind)
            << (test_case.journal_stream != nullptr ? test_case.journal_stream : "(unset)");
    }

    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    EXPECT_EQ(ara::log::detail::console_kind(terminal, own.c_str()), Console_kind::terminal);
    close(terminal);
}

TEST_F(Console_sink_test, a_warning_writes_itself_and_every_line_before_it_at_once)
{
    for (const LogLevel urgent : {LogLevel::kWarn, LogLevel::kError, LogLevel::kFatal}) {
        Console_sink sink(stream, Console_kind::other);
        const std::string before = read_file(path);
        sink.write("verbose line\n", LogLevel::kVerbose);
        sink.write("debug line\n", LogLevel::kDebug);
        sink.write("info line\n", LogLevel::kInfo);
        sink.write("urgent line\n", urgent);
        EXPECT_EQ(read_file(path), before + "verbose line\ndebug line\ninfo line\nurgent line\n");
        // Far enough from the next sink's warning not to be taken for a burst.
        std::this_thread::sleep_for(2 * Console_sink::burst_gap);
    }
}

// Warnings that follow each other closely are written by the sink's thread, woken at once, many in one write:
// every line arrives whole and in order without anything further being logged or flushed.
TEST_F(Console_sink_test, a_burst_of_warnings_arrives_whole_and_in_order_without_a_flush)
{
    for (const Console_kind kind : {Console_kind::other, Console_kind::journal}) {
        Console_sink sink(stream, kind);
        std::string expected = read_file(path);
        const std::string prefix = kind == Console_kind::journal ? "<4>" : "";
        for (int line = 0; line < 2000; ++line) {
            const std::string text = "warning " + std::to_string(line) + " " + std::string(line % 97, 'w') + "\n";
            sink.write(text, LogLevel::kWarn);
            expected += prefix + text;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (read_file(path) != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(read_file(path), expected) << "kind " << static_cast<int>(kind);
        std::this_thread::sleep_for(2 * Console_sink::burst_gap);
    }
}

TEST_F(Console_sink_test, lines_of_many_threads_arrive_whole_and_in_each_threads_order)
{
    constexpr int thread_count = 8;
    constexpr int lines_per_thread = 3000;
    {
        Console_sink sink(stream, Console_kind::journal);
        std::vector<std::thread> threads;
        for (int thread = 0; thread < thread_count; ++thread) {
            threads.emplace_back([&sink, thread] {
                for (int line = 0; line < lines_per_thread; ++line) {
                    // Warnings in runs, information between them, now and then a line longer than a buffer.
                    const LogLevel level = line % 7 < 3 ? LogLevel::kWarn : LogLevel::kInfo;
                    const std::size_t filler = line % 1000 == 999 ? longer_than_a_buffer : line % 61;
                    sink.write("t" + std::to_string(thread) + " " + std::to_string(line) + " " +
                                   std::string(filler, 'f') + "\n",
                               level);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        sink.flush();
    }
    std::istringstream split(read_file(path));
    std::vector<int> next(thread_count, 0);
    int count = 0;
    for (std::string line; std::getline(split, line); ++count) {
        int thread = -1;
        int sequence = -1;
        char priority = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "<%c>t%d %d ", &priority, &thread, &sequence), 3) << line.substr(0, 80);
        ASSERT_TRUE(thread >= 0 && thread < thread_count) << line.substr(0, 80);
        EXPECT_EQ(sequence, next[thread]) << "thread " << thread;
        EXPECT_EQ(priority, sequence % 7 < 3 ? '4' : '6');
        const std::size_t filler = sequence % 1000 == 999 ? longer_than_a_buffer : sequence % 61;
        EXPECT_EQ(line.size(), 3 + 1 + std::to_string(thread).size() + 1 + std::to_string(sequence).size() + 1 + filler);
        next[thread] = sequence + 1;
    }
    EXPECT_EQ(count, thread_count * lines_per_thread);
}

TEST_F(Console_sink_test, a_line_longer_than_the_streams_buffer_is_written_whole_after_the_lines_before_it)
{
    Console_sink sink(stream, Console_kind::other);
    const std::string long_line = std::string(longer_than_a_buffer, 'x') + "\n";
    sink.write("info line\n", LogLevel::kInfo);
    sink.write(long_line, LogLevel::kDebug);
    sink.write("debug line\n", LogLevel::kDebug);
    sink.flush();
    EXPECT_EQ(read_file(path), "info line\n" + long_line + "debug line\n");
}

TEST(Console_sink_pipe, a_thread_that_logs_does_not_wait_while_a_half_full_buffer_is_written_out)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // A pipe that takes little and that nobody reads yet: writing the buffer out waits for the reader.
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    std::FILE* stream = ::fdopen(ends[1], "w");
    ASSERT_NE(stream, nullptr);
    const auto line_of = [](int number) { return "line " + std::to_string(number) + " " + std::string(90, 'd') + "\n"; };
    const int half = static_cast<int>(Console_sink::collect_buffer_bytes / 2 / line_of(0).size()) + 1;
    const int total = 3 * half;
    std::string expected;
    for (int number = 0; number < total; ++number) {
        expected += line_of(number);
    }
    std::string received;
    std::thread reader;
    {
        Console_sink sink(stream, Console_kind::other);
        auto logging = std::async(std::launch::async, [&] {
            for (int number = 0; number < total; ++number) {
                sink.write(line_of(number), LogLevel::kDebug);
                if (number == half) {
                    // The flusher, woken at once, is writing the first half out by now.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            }
        });
        const bool finished = logging.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        reader = std::thread([&received, descriptor = ends[0]] {
            char chunk[4096];
            for (ssize_t count; (count = ::read(descriptor, chunk, sizeof(chunk))) > 0;) {
                received.append(chunk, static_cast<std::size_t>(count));
            }
        });
        logging.wait();
        EXPECT_TRUE(finished) << "the thread that logs waited for the reader";
        sink.flush();
    }
    std::fclose(stream);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(received, expected);
}

TEST_F(Console_sink_test, collected_lines_are_written_out_without_a_further_line)
{
    Console_sink sink(stream, Console_kind::other);
    sink.write("debug line\n", LogLevel::kDebug);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_file(path).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read_file(path), "debug line\n");
    sink.write("info line\n", LogLevel::kInfo);
    sink.flush();
    EXPECT_EQ(read_file(path), "debug line\ninfo line\n");
}

TEST_F(Console_sink_test, to_a_terminal_every_line_is_written_at_once)
{
    Console_sink sink(stream, Console_kind::terminal);
    std::string expected;
    for (const LogLevel level : {LogLevel::kVerbose, LogLevel::kDebug, LogLevel::kInfo, LogLevel::kWarn}) {
        sink.write("line\n", level);
        expected += "line\n";
        EXPECT_EQ(read_file(path), expected);
    }
}

// The helper logs three Debug lines, a Warn line and one more Debug line, then ends as told.
TEST_F(Console_sink_test, lines_survive_the_end_of_the_process_as_far_as_the_rule_promises)
{
    struct End_case {
        const char* end;
        int signal;
        bool last_line_kept;
    };
    const std::string before = "before the warning 1\n";
    for (const End_case& test_case : {End_case{"exit", 0, true}, End_case{"kill", SIGKILL, false},
                                      End_case{"abort", SIGABRT, false}, End_case{"segv", SIGSEGV, true},
                                      End_case{"terminate", SIGABRT, true}}) {
        const std::string output = directory + "/" + test_case.end + ".txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t child = start_helper(test_case.end, &actions, environ);
        ASSERT_GT(child, 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (test_case.signal == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test_case.end;
        } else {
            EXPECT_TRUE(ended_by(status, test_case.signal)) << test_case.end;
        }

        const std::string console = read_file(output);
        std::vector<std::string> lines;
        std::istringstream split(console);
        for (std::string line; std::getline(split, line);) {
            lines.push_back(line);
        }
        ASSERT_GE(lines.size(), 4U) << test_case.end << ":\n" << console;
        for (int line = 0; line < 3; ++line) {
            EXPECT_THAT(lines[line], testing::EndsWith("debug before the warning " + std::to_string(line + 1)))
                << test_case.end;
        }
        EXPECT_THAT(lines[3], testing::EndsWith("warn the warning")) << test_case.end;
        if (test_case.last_line_kept) {
            ASSERT_EQ(lines.size(), 5U) << console;
            EXPECT_THAT(lines[4], testing::EndsWith("debug after the warning"));
        }
    }
}

// A crash right after a burst of warnings: the lines the sink had not written yet are written before the process
// ends.
TEST_F(Console_sink_test, a_crash_right_after_a_burst_of_warnings_loses_none_of_them)
{
    for (const auto& [end, signal] : {std::pair<const char*, int>{"burst-segv", SIGSEGV},
                                      std::pair<const char*, int>{"burst-terminate", SIGABRT}}) {
        const std::string output = directory + "/" + end + ".txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t child = start_helper(end, &actions, environ);
        ASSERT_GT(child, 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(ended_by(status, signal)) << end;

        std::vector<std::string> lines;
        std::istringstream split(read_file(output));
        for (std::string line; std::getline(split, line);) {
            if (line.find(" warn ") != std::string::npos) {
                lines.push_back(line);
            }
        }
        ASSERT_EQ(lines.size(), 1000U) << end;
        for (std::size_t line = 0; line < lines.size(); ++line) {
            EXPECT_THAT(lines[line], testing::EndsWith("warn burst " + std::to_string(line))) << end;
        }
    }
}

// Console lines that go to the journal start with their syslog priority, so that journalctl -p selects by level;
// anywhere else the line is as it always was.
TEST_F(Console_sink_test, each_level_has_its_syslog_priority_only_in_the_journal)
{
    struct Level_case {
        LogLevel level;
        const char* prefix;
    };
    const std::vector<Level_case> cases{{LogLevel::kFatal, "<2>"}, {LogLevel::kError, "<3>"}, {LogLevel::kWarn, "<4>"},
                                        {LogLevel::kInfo, "<6>"},  {LogLevel::kDebug, "<7>"}, {LogLevel::kVerbose, "<7>"}};
    std::string expected;
    for (const Console_kind kind : {Console_kind::journal, Console_kind::terminal, Console_kind::other}) {
        Console_sink sink(stream, kind);
        for (const Level_case& test_case : cases) {
            sink.write("FTLY MAIN line\n", test_case.level);
            expected += std::string(kind == Console_kind::journal ? test_case.prefix : "") + "FTLY MAIN line\n";
        }
        sink.flush();
        EXPECT_EQ(read_file(path), expected) << "kind " << static_cast<int>(kind);
    }
}

// The whole way: JOURNAL_STREAM as systemd sets it for the process's standard output. The helper logs three Debug
// lines, a Warn line and one more Debug line.
TEST_F(Console_sink_test, a_process_whose_output_is_the_journal_stream_prefixes_its_lines)
{
    for (const bool journal : {true, false}) {
        const std::string output = directory + (journal ? "/journal.txt" : "/file.txt");
        const int descriptor = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(descriptor, 0);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string(*entry).rfind("JOURNAL_STREAM=", 0) != 0) {
                environment.emplace_back(*entry);
            }
        }
        if (journal) {
            environment.push_back("JOURNAL_STREAM=" + journal_stream_of(descriptor));
        }
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, descriptor, STDOUT_FILENO);
        const pid_t child = start_helper("exit", &actions, envp.data());
        ASSERT_GT(child, 0);
        posix_spawn_file_actions_destroy(&actions);
        close(descriptor);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        std::vector<std::string> lines;
        std::istringstream split(read_file(output));
        for (std::string line; std::getline(split, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 5U) << read_file(output);
        for (std::size_t index = 0; index < lines.size(); ++index) {
            if (journal) {
                EXPECT_THAT(lines[index], testing::StartsWith(index == 3 ? "<4>" : "<7>")) << lines[index];
            } else {
                // Without the journal a line starts with its time, as it always did.
                EXPECT_THAT(lines[index], testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} .*")) << lines[index];
            }
        }
    }
}

}  // namespace
