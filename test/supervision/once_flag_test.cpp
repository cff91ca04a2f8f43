#include "supervision/once_flag.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace flashtally {
namespace diagnostics {
namespace {

TEST(Once_flag, runs_the_function_once_for_every_later_caller)
{
    Once_flag flag;
    int runs = 0;
    for (int call = 0; call < 3; ++call) {
        flag.call_once([&runs] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
}

TEST(Once_flag, a_run_left_by_an_exception_counts_as_not_done)
{
    Once_flag flag;
    int runs = 0;
    EXPECT_THROW(flag.call_once([&runs] {
        ++runs;
        throw std::runtime_error("failed");
    }),
                 std::runtime_error);
    flag.call_once([&runs] { ++runs; });
    flag.call_once([&runs] { ++runs; });
    EXPECT_EQ(runs, 2);
}

TEST(Once_flag, a_second_caller_waits_until_the_first_run_has_finished)
{
    Once_flag flag;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    std::thread first([&] {
        flag.call_once([&] {
            entered.set_value();
            release.get_future().wait();
            finished = true;
        });
    });
    entered.get_future().wait();
    auto second = std::async(std::launch::async, [&] {
        flag.call_once([] { ADD_FAILURE() << "ran twice"; });
        return finished.load();
    });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(second.get());
    first.join();
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
