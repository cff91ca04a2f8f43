#include "test/e2e/daemon_fixture.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

using Daemon_concurrency_e2e_test = Daemon_e2e_test;

// Readouts of both DIDs from several clients at once, on the runtime's threads, while the main loop logs its
// periodic passes: the statistics calls are serialised, the budget booking happens once, nothing is lost.
TEST_F(Daemon_concurrency_e2e_test, ConcurrentReadoutsOfBothDidsWhileTheLoopLogs)
{
    if (!fast_clock_available()) {
        GTEST_SKIP() << "needs libfaketime (Debian package faketime)";
    }
    use_fast_clock();
    write_config(standard_config());
    start_pm_sim(two_apps);
    start_daemon();
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30)));

    const std::vector<std::string> bench_17f0{
        FLASHTALLY_DIAG_BINARY, "--manifest", manifest_path, "bench", "--clients", "6", "--reads", "40", "17f0"};
    const std::vector<std::string> bench_17f2{
        FLASHTALLY_DIAG_BINARY, "--manifest", manifest_path, "bench", "--clients", "6", "--reads", "40", "17f2"};
    Child_process readers_17f0(bench_17f0, {}, temp.path() + "/bench_17f0.out");
    Child_process readers_17f2(bench_17f2, {}, temp.path() + "/bench_17f2.out");
    const std::optional<int> status_17f0 = readers_17f0.wait_for_exit(seconds(120));
    const std::optional<int> status_17f2 = readers_17f2.wait_for_exit(seconds(120));
    ASSERT_TRUE(status_17f0.has_value() && status_17f2.has_value()) << "the readers did not finish";
    const std::string report_17f0 = read_file(readers_17f0.output_path());
    const std::string report_17f2 = read_file(readers_17f2.output_path());
    EXPECT_EQ(*status_17f0, 0) << report_17f0;
    EXPECT_EQ(*status_17f2, 0) << report_17f2;
    EXPECT_NE(report_17f0.find("answered: 240, failed: 0"), std::string::npos) << report_17f0;
    EXPECT_NE(report_17f2.find("answered: 240, failed: 0"), std::string::npos) << report_17f2;

    // A periodic pass follows each checkpoint; a stop that arrives between the two ends the loop before the
    // pass, so wait for the pass itself.
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (count_lines(daemon_lines(), "DATA info navigation session(") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(count_lines(daemon_lines(), "DATA info navigation session("), 1U) << "no periodic pass";
    stop_daemon_expecting(0);
    const std::vector<std::string> lines = daemon_lines();
    // Booked once per application, whichever thread asked first; the limits lines once per process.
    EXPECT_EQ(count_lines(lines, "Init years in use:"), two_apps.size());
    EXPECT_EQ(count_lines(lines, "DATA info navigation year limits("), 1U);
    EXPECT_EQ(count_lines(lines, "DATA debug navigation session("), 240U);
    EXPECT_GE(count_lines(lines, "DATA info navigation session("), 2U) << "a periodic pass and the shutdown pass";
    EXPECT_EQ(count_lines(lines, "Failed to provide"), 0U);
}

}  // namespace
}  // namespace e2e
}  // namespace flashtally
