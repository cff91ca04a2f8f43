#include "tools/flashtally_diag/core_times.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <string>
#include <vector>

namespace {

using namespace flashtally::diag_tool;

// Three processors, the line of all of them together first, and the other counters after them.
constexpr const char* proc_stat = "cpu  600 60 180 6000 90 10 30 70 0 0\n"
                                  "cpu0 10 1 5 100 2 1 1 3 0 0\n"
                                  "cpu1 20 2 6 200 3 0 2 4 0 0\n"
                                  "cpu2 30 3 7 300 4 0 0 0 0 0\n"
                                  "intr 12345 0 0\n"
                                  "ctxt 999\n";

struct Selection_case {
    const char* name;
    std::vector<int> processors;
    std::size_t cores;
    double busy_s;
    double idle_s;
    double steal_s;
};

TEST(Core_times, sums_the_selected_processors_in_seconds_without_the_total_line)
{
    const std::vector<Selection_case> cases = {
        {"one", {1}, 1, 0.30, 2.03, 0.04},
        {"two apart", {0, 2}, 2, 0.58, 4.06, 0.03},
        {"all three", {0, 1, 2}, 3, 0.88, 6.09, 0.07},
        {"one that is not there", {7}, 0, 0.0, 0.0, 0.0},
    };
    for (const Selection_case& selection : cases) {
        const Core_times times = parse_core_times(proc_stat, selection.processors, 100);
        EXPECT_EQ(times.cores, selection.cores) << selection.name;
        EXPECT_NEAR(times.busy_s, selection.busy_s, 1e-9) << selection.name;
        EXPECT_NEAR(times.idle_s, selection.idle_s, 1e-9) << selection.name;
        EXPECT_NEAR(times.steal_s, selection.steal_s, 1e-9) << selection.name;
    }
}

TEST(Core_times, a_kernel_without_the_steal_column_counts_none)
{
    const Core_times times = parse_core_times("cpu0 10 0 10 50 5 0 0\n", {0}, 10);
    EXPECT_EQ(times.cores, 1U);
    EXPECT_NEAR(times.busy_s, 2.0, 1e-9);
    EXPECT_NEAR(times.idle_s, 5.5, 1e-9);
    EXPECT_EQ(times.steal_s, 0.0);
}

TEST(Core_times, what_was_spent_is_the_difference_of_two_readings)
{
    const Core_times earlier = parse_core_times("cpu0 10 0 0 100 0 0 0 1\n", {0}, 100);
    const Core_times later = parse_core_times("cpu0 60 0 20 130 0 0 0 6\n", {0}, 100);
    const Core_times spent = elapsed_between(earlier, later);
    EXPECT_EQ(spent.cores, 1U);
    EXPECT_NEAR(spent.busy_s, 0.70, 1e-9);
    EXPECT_NEAR(spent.idle_s, 0.30, 1e-9);
    EXPECT_NEAR(spent.steal_s, 0.05, 1e-9);
}

TEST(Core_times, this_machine_reports_the_processors_this_thread_may_use)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    const auto times = read_core_times();
    ASSERT_TRUE(times.has_value());
    EXPECT_EQ(times->cores, static_cast<std::size_t>(CPU_COUNT(&allowed)));
    EXPECT_GT(times->busy_s + times->idle_s, 0.0);
}

}  // namespace
