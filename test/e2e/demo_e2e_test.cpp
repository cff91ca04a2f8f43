// scripts/demo.sh stops everything it started, whatever ends it: a closed pipe on its output, Ctrl-C on a
// pipeline (the terminal's SIGINT to the whole process group), SIGTERM. It runs on this build, without installing
// or building, on discovery and DLT ports of its own.
#include "test/e2e/e2e_process.hpp"
#include "test/support/free_port.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

using std::chrono::seconds;

const std::string build_dir = FLASHTALLY_BUILD_DIR;
const std::string demo_dir = build_dir + "/demo";

// Every process the demo started or still is: they all carry the demo's DLT_PIPE_DIR.
std::vector<pid_t> demo_processes()
{
    const std::string mark = "DLT_PIPE_DIR=" + std::filesystem::absolute(demo_dir + "/dlt").lexically_normal().string();
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string environment = read_file(entry.path().string() + "/environ");
        for (std::size_t start = 0; start < environment.size();) {
            const std::size_t end = environment.find('\0', start);
            if (environment.compare(start, end - start, mark) == 0) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
            start = end == std::string::npos ? environment.size() : end + 1;
        }
    }
    return found;
}

bool none_left(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!demo_processes().empty()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

enum class Ending { closed_pipe, ctrl_c_on_a_pipeline, sigterm };

void PrintTo(Ending ending, std::ostream* out)
{
    *out << (ending == Ending::closed_pipe ? "closed_pipe" : ending == Ending::sigterm ? "sigterm" : "ctrl_c");
}

class Demo_stop : public ::testing::TestWithParam<Ending> {
protected:
    void TearDown() override
    {
        // Nothing may outlive a failed case either.
        for (const pid_t pid : demo_processes()) {
            ::kill(pid, SIGKILL);
        }
    }

    Temp_dir temp;
};

TEST_P(Demo_stop, LeavesNoProcessBehindAndTheDaemonStopsInOrder)
{
    if (::access("/usr/bin/dlt-daemon", X_OK) != 0) {
        GTEST_SKIP() << "needs dlt-daemon (Debian package dlt-daemon)";
    }
    ASSERT_TRUE(demo_processes().empty()) << "a demo of this build is running already";
    const std::string script = std::string(FLASHTALLY_SOURCE_DIR) + "/scripts/demo.sh";
    const std::string piped = temp.path() + "/piped.out";
    const std::map<std::string, std::string> environment{
        {"FLASHTALLY_DEMO_BUILD_DIR", build_dir},
        {"FLASHTALLY_DEMO_INTERVAL", "1"},
        {"FLASHTALLY_DEMO_DLT_PORT", std::to_string(flashtally::testing::free_port())},
        {"FLASHTALLY_DEMO_SD_PORT", std::to_string(flashtally::testing::free_port())}};
    std::vector<std::string> command{"/bin/bash", script};
    if (GetParam() == Ending::closed_pipe) {
        // head leaves after a few lines; the demo's next write finds the pipe closed.
        command = {"/bin/bash", "-c", "\"$0\" | head -n 30 > " + piped, script};
    } else if (GetParam() == Ending::ctrl_c_on_a_pipeline) {
        command = {"/bin/bash", "-c", "\"$0\" | tee " + piped, script};
    }
    Child_process demo(command, environment, temp.path() + "/demo.out");

    if (GetParam() != Ending::closed_pipe) {
        // Running: both DIDs have been read once.
        ASSERT_TRUE(wait_for_line(demo, "DID 0x17F2: budget exceeded", seconds(60)).has_value())
            << read_file(demo.output_path());
        // The terminal sends Ctrl-C's SIGINT to the whole foreground group: the demo and tee alike.
        ::kill(GetParam() == Ending::sigterm ? demo.pid() : -demo.pid(),
               GetParam() == Ending::sigterm ? SIGTERM : SIGINT);
    }
    const std::optional<int> status = demo.wait_for_exit(seconds(90));
    ASSERT_TRUE(status.has_value()) << read_file(demo.output_path());
    EXPECT_TRUE(none_left(seconds(10))) << demo_processes().size() << " processes of the demo left";

    // The daemon ended through its orderly shutdown, and the script said so where it could.
    const std::string daemon_log = read_file(demo_dir + "/flashtally.log");
    EXPECT_NE(daemon_log.find("Shutdown will proceed"), std::string::npos) << daemon_log;
    EXPECT_NE(daemon_log.find("Application finished"), std::string::npos) << daemon_log;
    const std::string said = read_file(demo.output_path()) + read_file(piped);
    EXPECT_NE(said.find("flashtally exited with status 0"), std::string::npos) << said;
    EXPECT_NE(said.find("dlt-daemon exited with status"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Endings, Demo_stop,
                         ::testing::Values(Ending::closed_pipe, Ending::ctrl_c_on_a_pipeline, Ending::sigterm),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

}  // namespace
}  // namespace e2e
}  // namespace flashtally
