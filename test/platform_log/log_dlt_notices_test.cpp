// Without a dlt-daemon, what the process writes besides its log lines: where standard output is the journal, every
// line keeps its priority; nothing goes to syslog behind the console's back; the message the daemon never took is
// reported at exit, in a warning.
#include "test/support/target_program.hpp"
#include "test/support/text_lines.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

class Dlt_notices : public ::testing::Test {
protected:
    void SetUp() override
    {
        char directory_template[] = "/tmp/flashtally-notices-XXXXXX";
        ASSERT_NE(mkdtemp(directory_template), nullptr);
        directory = directory_template;
        // A folder without a dlt-daemon: the logging warns that it cannot open the FIFO, and at exit what it lost.
        std::filesystem::create_directory(directory + "/dlt");
    }

    void TearDown() override { std::filesystem::remove_all(directory); }

    // Runs the helper with its standard output and error in the file; as systemd does for the journal, with
    // JOURNAL_STREAM naming that file when asked.
    void run_helper(bool as_in_the_journal)
    {
        const std::string output = directory + "/output";
        std::ofstream(output).close();
        std::map<std::string, std::string> variables{
            {"DLT_PIPE_DIR", directory + "/dlt"},
            {"LD_PRELOAD", SYSLOG_SHIM_PATH},
            {"SYSLOG_SHIM_FILE", directory + "/syslog"},
            {"ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "") +
                                 ":verify_asan_link_order=0"}};
        if (as_in_the_journal) {
            struct stat status {};
            ASSERT_EQ(stat(output.c_str(), &status), 0);
            variables["JOURNAL_STREAM"] = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
        }
        // Under the emulator in a cross build, which hands LD_PRELOAD on to the helper.
        std::vector<std::string> command = flashtally::testing::target_command({DLT_NOTICE_HELPER}, variables);
        std::vector<std::string> texts;
        for (const auto& [name, value] : variables) {
            texts.push_back(name + "=" + value);
        }
        std::vector<char*> environment;
        for (std::string& text : texts) {
            environment.push_back(text.data());
        }
        environment.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_APPEND, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> arguments;
        for (std::string& word : command) {
            arguments.push_back(word.data());
        }
        arguments.push_back(nullptr);
        pid_t helper = 0;
        ASSERT_EQ(posix_spawn(&helper, arguments[0], &actions, nullptr, arguments.data(), environment.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(waitpid(helper, &status, 0), helper);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        console = read_file(output);
        syslog = read_file(directory + "/syslog");
    }

    std::string directory;
    std::string console;
    std::string syslog;
};

TEST_F(Dlt_notices, InTheJournalEveryLineHasItsPriorityAndTheLostMessageIsAWarning)
{
    ASSERT_NO_FATAL_FAILURE(run_helper(true));
    EXPECT_NE(console.find("NTCE MAIN warn written by the helper"), std::string::npos) << console;
    for (const std::string& line : flashtally::testing::lines_of(console)) {
        EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>') << "a line without its priority: " << line;
    }
    EXPECT_NE(console.find("<4>"), std::string::npos) << console;
    EXPECT_NE(console.find("NTCE MAIN warn DLT daemon not reachable: cannot open its FIFO " + directory + "/dlt/dlt"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("NTCE MAIN warn DLT: dropped 2 messages: the dlt-daemon did not take them in time"),
              std::string::npos)
        << console;
    EXPECT_EQ(syslog, "");
}

TEST_F(Dlt_notices, ElsewhereTheConsoleHasTheLogLinesOnly)
{
    ASSERT_NO_FATAL_FAILURE(run_helper(false));
    EXPECT_NE(console.find("NTCE MAIN warn written by the helper"), std::string::npos) << console;
    EXPECT_EQ(console.find("~DLT~"), std::string::npos) << console;
    for (const std::string& line : flashtally::testing::lines_of(console)) {
        EXPECT_NE(line.find(" NTCE MAIN "), std::string::npos) << "not a log line: " << line;
    }
    EXPECT_EQ(syslog, "");
}

}  // namespace
