#include "platform/log/src/console_sink.hpp"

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
#include <sstream>
#include <string>
#include <thread>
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
    Console_sink sink(stream, Console_kind::other);
    sink.write("verbose line\n", LogLevel::kVerbose);
    sink.write("debug line\n", LogLevel::kDebug);
    sink.write("info line\n", LogLevel::kInfo);
    sink.write("warn line\n", LogLevel::kWarn);
    EXPECT_EQ(read_file(path), "verbose line\ndebug line\ninfo line\nwarn line\n");
    sink.write("error line\n", LogLevel::kError);
    sink.write("fatal line\n", LogLevel::kFatal);
    EXPECT_EQ(read_file(path), "verbose line\ndebug line\ninfo line\nwarn line\nerror line\nfatal line\n");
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

TEST_F(Console_sink_test, to_a_terminal_or_the_journal_every_line_is_written_at_once)
{
    for (const Console_kind kind : {Console_kind::terminal, Console_kind::journal}) {
        std::string expected = read_file(path);
        Console_sink sink(stream, kind);
        for (const LogLevel level : {LogLevel::kVerbose, LogLevel::kDebug, LogLevel::kInfo}) {
            sink.write("line\n", level);
            // The journal's lines carry their priority (debug 7, info 6).
            const char* priority = level == LogLevel::kInfo ? "<6>" : "<7>";
            expected += std::string(kind == Console_kind::journal ? priority : "") + "line\n";
            EXPECT_EQ(read_file(path), expected);
        }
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
                                      End_case{"abort", SIGABRT, false}}) {
        const std::string output = directory + "/" + test_case.end + ".txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> arguments{const_cast<char*>(CONSOLE_END_HELPER), const_cast<char*>(test_case.end),
                                     nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, CONSOLE_END_HELPER, &actions, nullptr, arguments.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (test_case.signal == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test_case.end;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == test_case.signal) << test_case.end;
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
        std::vector<char*> arguments{const_cast<char*>(CONSOLE_END_HELPER), const_cast<char*>("exit"), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, CONSOLE_END_HELPER, &actions, nullptr, arguments.data(), envp.data()), 0);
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
