// When the logging cannot reach the dlt-daemon at start, one console warning names the FIFO and what to check, and the
// process goes on; the logging keeps trying on its own.
#include "platform/log/log_capture.hpp"
#include "platform/log/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ara::log::LogLevel;
using ara::log::LogMode;
using ::testing::HasSubstr;

// Starts remote logging in a child process (it takes effect once per process) with the pipe folder, and returns
// the Warn messages of MAIN, one a line, or "no answer" when the child did not end in time.
std::string warnings_at_start(const std::string& folder, bool as_other_user)
{
    int channel[2];
    if (pipe(channel) != 0) {
        return "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        if (as_other_user && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        setenv("DLT_PIPE_DIR", folder.c_str(), 1);
        const ara::log::Log_capture capture;
        ara::log::InitLogging("FTLY", "flashtally", LogLevel::kVerbose, LogMode::kRemote, "");
        std::string texts;
        for (const ara::log::Log_record& record : capture.records("MAIN")) {
            if (record.level == LogLevel::kWarn) {
                texts += record.text() + "\n";
            }
        }
        const ssize_t written = write(channel[1], texts.data(), texts.size());
        _exit(written == static_cast<ssize_t>(texts.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string received;
    pollfd readable{channel[0], POLLIN, 0};
    char buffer[1024];
    while (poll(&readable, 1, 10000) > 0) {
        const ssize_t count = read(channel[0], buffer, sizeof(buffer));
        if (count <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(count));
    }
    close(channel[0]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return "no answer";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return received;
}

struct Reach_case {
    const char* description;
    // Prepares the pipe folder; returns a descriptor to keep open while the child starts (a reader), or -1.
    std::function<int(const std::string& fifo)> prepare;
    bool as_other_user;
    // Empty: no warning.
    std::vector<std::string> warning_parts;
};

void PrintTo(const Reach_case& test_case, std::ostream* out) { *out << test_case.description; }

class Remote_logging_reach : public ::testing::TestWithParam<Reach_case> {};

TEST_P(Remote_logging_reach, OneWarningNamesTheFifoAndWhatToCheck)
{
    char folder_template[] = "/tmp/flashtally-reach-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    // Open for everyone, as /tmp is: only the FIFO's own mode decides.
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    const std::string fifo = folder + "/dlt";
    const int reader = GetParam().prepare(fifo);

    const std::string warnings = warnings_at_start(folder, GetParam().as_other_user);

    if (reader >= 0) {
        close(reader);
    }
    std::filesystem::remove_all(folder);
    if (GetParam().warning_parts.empty()) {
        EXPECT_EQ(warnings, "");
        return;
    }
    ASSERT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
    EXPECT_THAT(warnings, ::testing::StartsWith("DLT daemon not reachable: cannot open its FIFO " + fifo + " ("));
    for (const std::string& part : GetParam().warning_parts) {
        EXPECT_THAT(warnings, HasSubstr(part));
    }
    EXPECT_THAT(warnings, HasSubstr("the logging keeps trying"));
}

int make_fifo(const std::string& path, mode_t mode)
{
    if (mkfifo(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0) {
        ADD_FAILURE() << "cannot make the FIFO " << path;
    }
    return -1;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Remote_logging_reach,
    ::testing::Values(
        Reach_case{"no FIFO", [](const std::string&) { return -1; }, false,
                   {"(No such file or directory)", "check that dlt-daemon runs with this folder"}},
        Reach_case{"FIFO without a reader", [](const std::string& fifo) { return make_fifo(fifo, 0620); }, false,
                   {"(No such device or address)", "nothing reads the FIFO"}},
        Reach_case{"FIFO of another group",
                   [](const std::string& fifo) {
                       make_fifo(fifo, 0400);
                       return open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                   },
                   true,
                   {"(Permission denied)", "DaemonFifoGroup in /etc/dlt.conf, else the dlt-daemon's primary group"}},
        Reach_case{"FIFO with a reader",
                   [](const std::string& fifo) {
                       make_fifo(fifo, 0620);
                       return open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                   },
                   false,
                   {}}),
    [](const ::testing::TestParamInfo<Reach_case>& info) {
        std::string name = info.param.description;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

}  // namespace
