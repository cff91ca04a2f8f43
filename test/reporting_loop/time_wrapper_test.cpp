#include "reporting/time_wrapper.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {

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

}  // namespace
