// Console lines that go to the journal start with their syslog priority, so that journalctl -p selects by level;
// anywhere else the line is as it always was.
#include "platform/log/src/console_sink.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

class Journal_priority : public ::testing::Test {
protected:
    void SetUp() override
    {
        char directory_template[] = "/tmp/flashtally-journal-XXXXXX";
        ASSERT_NE(mkdtemp(directory_template), nullptr);
        directory = directory_template;
    }

    void TearDown() override { std::filesystem::remove_all(directory); }

    std::string directory;
};

TEST_F(Journal_priority, EachLevelHasItsSyslogPriorityOnlyInTheJournal)
{
    struct Level_case {
        LogLevel level;
        const char* prefix;
    };
    const std::vector<Level_case> cases{{LogLevel::kFatal, "<2>"}, {LogLevel::kError, "<3>"}, {LogLevel::kWarn, "<4>"},
                                        {LogLevel::kInfo, "<6>"},  {LogLevel::kDebug, "<7>"}, {LogLevel::kVerbose, "<7>"}};
    for (const Console_kind kind : {Console_kind::journal, Console_kind::terminal, Console_kind::other}) {
        const std::string path = directory + "/console-" + std::to_string(static_cast<int>(kind)) + ".txt";
        std::FILE* stream = std::fopen(path.c_str(), "we");
        ASSERT_NE(stream, nullptr);
        std::string expected;
        {
            Console_sink sink(stream, kind);
            for (const Level_case& test_case : cases) {
                sink.write("FTLY MAIN line\n", test_case.level);
                expected += std::string(kind == Console_kind::journal ? test_case.prefix : "") + "FTLY MAIN line\n";
            }
            sink.flush();
        }
        std::fclose(stream);
        EXPECT_EQ(read_file(path), expected) << "kind " << static_cast<int>(kind);
    }
}

// The whole way: JOURNAL_STREAM as systemd sets it for the process's standard output.
TEST_F(Journal_priority, AProcessWhoseOutputIsTheJournalStreamPrefixesItsLines)
{
    for (const bool journal : {true, false}) {
        const std::string output = directory + (journal ? "/journal.txt" : "/file.txt");
        const int descriptor = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(descriptor, 0);
        struct stat status {};
        ASSERT_EQ(fstat(descriptor, &status), 0);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string(*entry).rfind("JOURNAL_STREAM=", 0) != 0) {
                environment.emplace_back(*entry);
            }
        }
        if (journal) {
            environment.push_back("JOURNAL_STREAM=" + std::to_string(status.st_dev) + ":" +
                                  std::to_string(status.st_ino));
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
        int exit_status = 0;
        ASSERT_EQ(waitpid(child, &exit_status, 0), child);

        std::vector<std::string> lines;
        std::istringstream split(read_file(output));
        for (std::string line; std::getline(split, line);) {
            lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 5U) << read_file(output);
        for (std::size_t index = 0; index < lines.size(); ++index) {
            const bool warning = index == 3;
            if (journal) {
                EXPECT_THAT(lines[index], testing::StartsWith(warning ? "<4>" : "<7>")) << lines[index];
            } else {
                EXPECT_THAT(lines[index], testing::MatchesRegex("[0-9]{4}-.*")) << lines[index];
            }
        }
    }
}

}  // namespace
