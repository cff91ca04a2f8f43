#include "reporting/alive_supervision_if.hpp"
#include "reporting/interrupt_policy.hpp"
#include "reporting/no_interrupt_policy.hpp"
#include "reporting/no_supervision_policy.hpp"
#include "reporting/retry_policy.hpp"
#include "reporting/supervision_policy.hpp"
#include "reporting/time_wrapper_if.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace flashtally::diagnostics;
using std::chrono::seconds;

// What a cycle did, in order: "sleep 60", "checkpoint".
using Journal = std::vector<std::string>;

// A clock that never waits. Each sleep is journaled and answered by the
// scripted reaction for its index (0-based), which may also set the stop flag.
class Fake_time : public Time_wrapper_if {
public:
    using Reaction = std::function<seconds(int sleep_index, seconds requested)>;

    Fake_time(Journal& journal, Reaction reaction) : journal_(journal), reaction_(std::move(reaction)) {}

    std::time_t get_current_time() const override { return 1700000000; }
    seconds sleep(seconds duration) const override
    {
        journal_.push_back("sleep " + std::to_string(duration.count()));
        return reaction_(sleeps_++, duration);
    }

private:
    Journal& journal_;
    Reaction reaction_;
    mutable int sleeps_{0};
};

class Fake_alive_supervision : public Alive_supervision_if {
public:
    explicit Fake_alive_supervision(Journal& journal) : journal_(journal) {}
    void checkpoint_reached() override { journal_.push_back("checkpoint"); }

private:
    Journal& journal_;
};

Fake_time::Reaction sleeps_fully()
{
    return [](int, seconds) { return seconds(0); };
}

Journal full_steps(int count, bool with_checkpoints, std::int64_t step = 60)
{
    Journal expected;
    for (int index = 0; index < count; ++index) {
        expected.push_back("sleep " + std::to_string(step));
        if (with_checkpoints) {
            expected.push_back("checkpoint");
        }
    }
    return expected;
}

struct Supervised_case {
    const char* name;
    std::int64_t minutes;
    bool stop_before;
    // Builds the reaction from the stop flag it may set.
    std::function<Fake_time::Reaction(std::atomic<bool>&)> reaction;
    bool expected_result;
    Journal expected_journal;
};

TEST(Interruptible_supervised_policy, paces_one_cycle_per_period_with_a_checkpoint_after_each_completed_step)
{
    Journal cut_in_third = full_steps(2, true);
    cut_in_third.push_back("sleep 60");
    const std::vector<Supervised_case> cases{
        {"one minute period", 1, false, [](std::atomic<bool>&) { return sleeps_fully(); }, true,
         full_steps(1, true)},
        {"disabled logging keeps thirty minutes", 30, false, [](std::atomic<bool>&) { return sleeps_fully(); }, true,
         full_steps(30, true)},
        {"signal on the main thread in the third of fifteen steps", 15, false,
         [](std::atomic<bool>& stop) {
             return [&stop](int index, seconds) {
                 if (index == 2) {
                     stop = true;
                     return seconds(41);
                 }
                 return seconds(0);
             };
         },
         false, cut_in_third},
        {"signal on another thread during the last step", 15, false,
         [](std::atomic<bool>& stop) {
             return [&stop](int index, seconds) {
                 if (index == 14) {
                     stop = true;
                 }
                 return seconds(0);
             };
         },
         false, full_steps(15, true)},
        {"stop before the cycle", 15, true, [](std::atomic<bool>&) { return sleeps_fully(); }, false, {}},
    };
    for (const auto& test_case : cases) {
        std::atomic<bool> stop{test_case.stop_before};
        Journal journal;
        const Retry_policy<Interrupt_policy, Supervision_policy> policy(
            Interrupt_policy(stop), Supervision_policy(std::make_unique<Fake_alive_supervision>(journal)),
            test_case.minutes, std::make_unique<Fake_time>(journal, test_case.reaction(stop)));
        EXPECT_EQ(policy.retry(), test_case.expected_result) << test_case.name;
        EXPECT_EQ(journal, test_case.expected_journal) << test_case.name;
    }
}

TEST(Interruptible_supervised_policy, keeps_no_state_between_cycles)
{
    std::atomic<bool> stop{false};
    Journal journal;
    const Retry_policy<Interrupt_policy, Supervision_policy> policy(
        Interrupt_policy(stop), Supervision_policy(std::make_unique<Fake_alive_supervision>(journal)), 2,
        std::make_unique<Fake_time>(journal, sleeps_fully()));
    EXPECT_TRUE(policy.retry());
    EXPECT_TRUE(policy.retry());
    EXPECT_EQ(journal, full_steps(4, true));
    stop = true;
    journal.clear();
    EXPECT_FALSE(policy.retry());
    EXPECT_TRUE(journal.empty());
}

TEST(Non_interruptible_supervised_policy, never_ends_the_loop_and_counts_a_shortened_step_as_done)
{
    std::atomic<bool> stop{true};
    Journal journal;
    const Retry_policy<No_interrupt_policy, Supervision_policy> policy(
        No_interrupt_policy(), Supervision_policy(std::make_unique<Fake_alive_supervision>(journal)), 3,
        std::make_unique<Fake_time>(journal, [&stop](int, seconds) {
            stop = true;
            return seconds(30);
        }));
    EXPECT_TRUE(policy.retry());
    EXPECT_EQ(journal, full_steps(3, true));
}

struct Search_case {
    const char* name;
    std::function<Fake_time::Reaction(std::atomic<bool>&)> reaction;
    bool expected_result;
};

TEST(Interruptible_unsupervised_policy, waits_one_step_per_search_round_and_stops_on_the_flag)
{
    const std::vector<Search_case> cases{
        {"step completes", [](std::atomic<bool>&) { return sleeps_fully(); }, true},
        {"step cut short", [](std::atomic<bool>&) { return [](int, seconds) { return seconds(1); }; }, false},
        {"flag set during the step",
         [](std::atomic<bool>& stop) {
             return [&stop](int, seconds) {
                 stop = true;
                 return seconds(0);
             };
         },
         false},
    };
    for (const auto& test_case : cases) {
        std::atomic<bool> stop{false};
        Journal journal;
        const Retry_policy<Interrupt_policy, No_supervision_policy> policy(
            Interrupt_policy(stop), No_supervision_policy(seconds(1)), 1,
            std::make_unique<Fake_time>(journal, test_case.reaction(stop)));
        EXPECT_EQ(policy.retry(), test_case.expected_result) << test_case.name;
        EXPECT_EQ(journal, full_steps(1, false, 1)) << test_case.name;
    }
}

TEST(Retry_policy_construction, refuses_settings_that_would_never_wait)
{
    std::atomic<bool> stop{false};
    Journal journal;
    const auto make = [&](std::int64_t steps, bool with_time) {
        return Retry_policy<Interrupt_policy, No_supervision_policy>(
            Interrupt_policy(stop), No_supervision_policy(seconds(1)), steps,
            with_time ? std::make_unique<Fake_time>(journal, sleeps_fully()) : nullptr);
    };
    EXPECT_THROW(make(0, true), std::invalid_argument);
    EXPECT_THROW(make(-3, true), std::invalid_argument);
    EXPECT_THROW(make(1, false), std::invalid_argument);
    EXPECT_THROW(No_supervision_policy(seconds(0)), std::invalid_argument);
    EXPECT_THROW(Supervision_policy(nullptr), std::invalid_argument);
    EXPECT_NO_THROW(make(1, true));
}

}  // namespace
