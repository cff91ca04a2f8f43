#include "reporting/time_wrapper.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace {

using flashtally::diagnostics::sleep_in_steps;
using flashtally::diagnostics::Time_wrapper;
using std::chrono::seconds;

TEST(Time_wrapper, reads_the_seconds_since_the_epoch)
{
    const Time_wrapper time;
    const std::time_t before = std::time(nullptr);
    const std::time_t now = time.get_current_time();
    const std::time_t after = std::time(nullptr);
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(Time_wrapper, a_full_sleep_leaves_nothing_and_no_sleep_is_needed_for_nothing)
{
    const Time_wrapper time;
    EXPECT_EQ(time.sleep(seconds(1)), seconds(0));
    EXPECT_EQ(time.sleep(seconds(0)), seconds(0));
    EXPECT_EQ(time.sleep(seconds(-5)), seconds(0));
}

struct Split_case {
    const char* name;
    long duration;
    long longest_step;
    // What each call of the step function returns, in order; missing ones return 0.
    std::vector<unsigned int> not_slept;
    std::vector<unsigned int> expected_steps;
    long expected_left;
};

class Sleep_in_steps_test : public ::testing::TestWithParam<Split_case> {
};

TEST_P(Sleep_in_steps_test, splits_a_long_duration_and_stops_at_the_first_step_cut_short)
{
    const Split_case& split = GetParam();
    std::vector<unsigned int> steps;
    const seconds left = sleep_in_steps(seconds(split.duration), seconds(split.longest_step),
                                        [&steps, &split](unsigned int step) {
                                            steps.push_back(step);
                                            return steps.size() <= split.not_slept.size()
                                                       ? split.not_slept[steps.size() - 1]
                                                       : 0U;
                                        });
    EXPECT_EQ(steps, split.expected_steps);
    EXPECT_EQ(left, seconds(split.expected_left));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sleep_in_steps_test,
    ::testing::Values(Split_case{"within_one_step", 60, 100, {}, {60}, 0},
                      Split_case{"exactly_one_step", 100, 100, {}, {100}, 0},
                      Split_case{"three_steps", 250, 100, {}, {100, 100, 50}, 0},
                      Split_case{"cut_short_in_the_second_step", 250, 100, {0, 30}, {100, 100}, 80},
                      Split_case{"cut_short_in_the_last_step", 250, 100, {0, 0, 7}, {100, 100, 50}, 7},
                      Split_case{"nothing_to_sleep", 0, 100, {}, {}, 0},
                      Split_case{"negative_duration", -5, 100, {}, {}, 0}),
    [](const ::testing::TestParamInfo<Split_case>& info) { return std::string(info.param.name); });

TEST(Sleep_in_steps, a_duration_beyond_the_c_library_count_takes_more_than_one_call)
{
    const long longest = static_cast<long>(std::numeric_limits<unsigned int>::max());
    std::vector<unsigned int> steps;
    const seconds left = sleep_in_steps(seconds(longest + 10), seconds(longest), [&steps](unsigned int step) {
        steps.push_back(step);
        return 0U;
    });
    EXPECT_EQ(steps, (std::vector<unsigned int>{std::numeric_limits<unsigned int>::max(), 10U}));
    EXPECT_EQ(left, seconds(0));
}

}  // namespace
