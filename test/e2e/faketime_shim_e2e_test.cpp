// The shim preloaded before libfaketime: with each way the tests fake the clock, a timer of the runtime's I/O
// library that is already due when it is armed still fires. Without the shim libfaketime 0.9.10 leaves it, and
// every later timer of the process, unfired.
#include "test/e2e/e2e_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>

namespace flashtally {
namespace e2e {
namespace {

struct Faked_clock {
    const char* name;
    std::map<std::string, std::string> variables;
};

void PrintTo(const Faked_clock& clock, std::ostream* out)
{
    *out << clock.name;
}

class Faketime_shim_test : public ::testing::TestWithParam<Faked_clock> {
protected:
    Temp_dir temp;
};

TEST_P(Faketime_shim_test, ATimerAlreadyDueWhenArmedFires)
{
    if (std::string(LIBFAKETIME_PATH).empty()) {
        GTEST_SKIP() << "needs libfaketime (Debian package faketime)";
    }
    const Run_result result = run_to_end({FAKETIME_TIMER_PROBE_BINARY}, temp.path() + "/probe.out",
                                         std::chrono::seconds(20), with_faked_clock(GetParam().variables));
    EXPECT_EQ(result.exit_status, 0) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, Faketime_shim_test,
    ::testing::Values(
        Faked_clock{"fixed_moment_past_2038",
                    {{"FAKETIME", "@2038-01-19 03:14:08"}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}}},
        Faked_clock{"a_year_ahead", {{"FAKETIME", "+367d"}}},
        Faked_clock{"sixty_times_faster", {{"FAKETIME", "+0 x60"}}}),
    [](const ::testing::TestParamInfo<Faked_clock>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
}  // namespace flashtally
