#include "binding/core/dispatching_method_processor.hpp"
#include "binding/core/noop_method_processor.hpp"
#include "binding/core/strand.hpp"
#include "binding/core/thread_pool_view.hpp"
#include "platform/com/static_thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {
namespace detail {
namespace {

constexpr std::chrono::seconds bounded_wait{10};
// Long enough for a wrongly started task to show up; only ever waited for where nothing should happen.
constexpr std::chrono::milliseconds settle_time{100};

// A one-shot signal between threads. Its state is shared, so that a waiter may destroy the signal as soon as it
// wakes while the raising thread is still returning from raise().
class Signal {
public:
    void raise()
    {
        const std::shared_ptr<State> state = state_;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->raised = true;
        }
        state->changed.notify_all();
    }

    bool wait() const { return wait_for(bounded_wait); }

    // For a signal whose absence means a thread is stuck for good: aborts the binary rather than hang its teardown.
    void wait_or_abort() const
    {
        if (!wait()) {
            std::fprintf(stderr, "a thread is stuck waiting for outstanding calls\n");
            std::abort();
        }
    }

    bool raised_within_settle_time() const { return wait_for(settle_time); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool raised{false};
    };

    template <typename Duration>
    bool wait_for(Duration timeout) const
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [this] { return state_->raised; });
    }

    std::shared_ptr<State> state_{std::make_shared<State>()};
};

// Runs action on a helper thread; a fault that keeps it from returning aborts instead of hanging the suite.
void returns_in_bounded_time(const std::function<void()>& action)
{
    Signal returned;
    std::thread helper([&] {
        action();
        returned.raise();
    });
    returned.wait_or_abort();
    helper.join();
}

// Waits until every task posted to the pool before it has been taken by a worker and, with one worker, has run.
void run_pool_until_here(static_thread_pool& pool)
{
    Signal reached;
    pool.post([&reached] { reached.raise(); });
    ASSERT_TRUE(reached.wait());
}

template <typename Processor>
class Reset_test : public ::testing::Test {
protected:
    static_thread_pool pool{4};
    Processor processor{pool};
};

using Queued_processors = ::testing::Types<Parallel_method_processor, Sequential_method_processor>;
struct Processor_name {
    template <typename Processor>
    static std::string GetName(int /*index*/)
    {
        return std::is_same_v<Processor, Parallel_method_processor> ? "parallel" : "sequential";
    }
};
TYPED_TEST_SUITE(Reset_test, Queued_processors, Processor_name);

TYPED_TEST(Reset_test, reset_from_outside_waits_for_accepted_calls)
{
    Signal started;
    Signal release;
    std::atomic<bool> finished{false};
    this->processor.post([&] {
        started.raise();
        release.wait();
        finished = true;
    });
    ASSERT_TRUE(started.wait());

    Signal reset_returned;
    std::atomic<bool> finished_when_reset_returned{false};
    std::thread resetting([&] {
        this->processor.reset();
        finished_when_reset_returned = finished.load();
        reset_returned.raise();
    });
    EXPECT_FALSE(reset_returned.raised_within_settle_time());
    release.raise();
    EXPECT_TRUE(reset_returned.wait());
    resetting.join();
    EXPECT_TRUE(finished_when_reset_returned);

    Signal after_reset;
    this->processor.post([&] { after_reset.raise(); });
    EXPECT_TRUE(after_reset.wait()) << "the processor accepts no calls after reset";
}

TYPED_TEST(Reset_test, reset_from_inside_a_call_returns_without_waiting_for_itself)
{
    Signal reset_returned;
    this->processor.post([&] {
        this->processor.reset();
        reset_returned.raise();
    });
    reset_returned.wait_or_abort();

    Signal after_reset;
    this->processor.post([&] { after_reset.raise(); });
    EXPECT_TRUE(after_reset.wait());
}

TYPED_TEST(Reset_test, destroying_the_processor_from_inside_a_call_is_safe)
{
    auto owner = std::make_unique<TypeParam>(this->pool);
    Signal posted;
    Signal done;
    owner->post([&] {
        posted.wait_or_abort();  // post() itself must have returned before the processor goes
        owner.reset();
        done.raise();
    });
    posted.raise();
    done.wait_or_abort();
}

TYPED_TEST(Reset_test, calls_dropped_by_a_stopped_pool_do_not_block_reset)
{
    this->pool.stop();
    auto call = std::make_shared<int>(0);
    this->processor.post([call] { ++*call; });
    EXPECT_EQ(call.use_count(), 1) << "the dropped call is still held";
    returns_in_bounded_time([this] { this->processor.reset(); });
    EXPECT_EQ(*call, 0);
}

TYPED_TEST(Reset_test, a_failing_call_does_not_block_reset)
{
    Signal after_failure;
    this->processor.post([] { throw std::runtime_error("handler failed"); });
    this->processor.post([&] { after_failure.raise(); });
    EXPECT_TRUE(after_failure.wait());
    returns_in_bounded_time([this] { this->processor.reset(); });
}

TEST(Method_processor_test, modes_have_their_values)
{
    static_thread_pool pool(1);
    EXPECT_EQ(static_cast<int>(Noop_method_processor().mode()), 0);
    EXPECT_EQ(static_cast<int>(Parallel_method_processor(pool).mode()), 1);
    EXPECT_EQ(static_cast<int>(Sequential_method_processor(pool).mode()), 2);
}

TEST(Method_processor_test, noop_drops_every_call)
{
    Noop_method_processor processor;
    auto call = std::make_shared<int>(0);
    processor.post([call] { ++*call; });
    processor.reset();
    processor.post([call] { ++*call; });
    EXPECT_EQ(*call, 0);
    EXPECT_EQ(call.use_count(), 1);
}

TEST(Method_processor_test, parallel_runs_calls_concurrently)
{
    static_thread_pool pool(2);
    Parallel_method_processor processor(pool);
    Signal first_running;
    Signal second_running;
    std::atomic<bool> first_saw_second{false};
    std::atomic<bool> second_saw_first{false};
    processor.post([&] {
        first_running.raise();
        first_saw_second = second_running.wait();
    });
    processor.post([&] {
        second_running.raise();
        second_saw_first = first_running.wait();
    });
    returns_in_bounded_time([&] { processor.reset(); });
    EXPECT_TRUE(first_saw_second);
    EXPECT_TRUE(second_saw_first);
}

TEST(Method_processor_test, sequential_starts_a_call_only_after_the_previous_one_finished)
{
    static_thread_pool pool(4);
    Sequential_method_processor processor(pool);
    Signal release_first;
    Signal second_started;
    std::atomic<bool> first_finished{false};
    std::atomic<bool> first_finished_before_second{false};
    processor.post([&] {
        release_first.wait();
        first_finished = true;
    });
    processor.post([&] {
        first_finished_before_second = first_finished.load();
        second_started.raise();
    });
    EXPECT_FALSE(second_started.raised_within_settle_time());
    release_first.raise();
    EXPECT_TRUE(second_started.wait());
    EXPECT_TRUE(first_finished_before_second);
}

TEST(Method_processor_test, sequential_keeps_arrival_order_without_overlap)
{
    static_thread_pool pool(4);
    Sequential_method_processor processor(pool);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> active{0};
    std::atomic<bool> overlapped{false};
    constexpr int calls = 200;
    std::thread posting([&] {
        for (int index = 0; index < calls; ++index) {
            processor.post([&, index] {
                if (active.fetch_add(1) != 0) {
                    overlapped = true;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    order.push_back(index);
                }
                if (index % 16 == 0) {
                    std::this_thread::yield();
                }
                active.fetch_sub(1);
            });
        }
    });
    posting.join();
    returns_in_bounded_time([&] { processor.reset(); });
    std::vector<int> expected(calls);
    for (int index = 0; index < calls; ++index) {
        expected[index] = index;
    }
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(overlapped);
}

TEST(Method_processor_test, sequential_reset_from_inside_discards_the_calls_queued_behind)
{
    static_thread_pool pool(2);
    Sequential_method_processor processor(pool);
    Signal queued;
    Signal reset_returned;
    auto behind = std::make_shared<int>(0);
    processor.post([&] {
        queued.wait();
        processor.reset();
        reset_returned.raise();
    });
    processor.post([behind] { ++*behind; });
    queued.raise();
    reset_returned.wait_or_abort();
    Signal on_new_strand;
    processor.post([&] { on_new_strand.raise(); });
    EXPECT_TRUE(on_new_strand.wait());
    EXPECT_EQ(*behind, 0);
}

TEST(Thread_pool_view_test, knows_the_threads_running_its_tasks)
{
    static_thread_pool pool(2);
    const auto view = Thread_pool_view::create(pool);
    const auto other_view = Thread_pool_view::create(pool);
    std::atomic<bool> inside{false};
    std::atomic<bool> inside_other{true};
    view->post([&] {
        inside = view->running_in_this_thread();
        inside_other = other_view->running_in_this_thread();
    });
    returns_in_bounded_time([&] { view->drain(); });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(inside_other);
    EXPECT_FALSE(view->running_in_this_thread());
}

// Polls until the dispatcher reaches the state; false after the bounded wait.
bool reaches_state(const Task_dispatcher& dispatcher, std::uint32_t state)
{
    const auto deadline = std::chrono::steady_clock::now() + bounded_wait;
    while (dispatcher.state() != state) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(Thread_pool_view_test, drain_without_tasks_stops_and_drops_new_tasks)
{
    static_thread_pool pool(1);
    const auto view = Thread_pool_view::create(pool);
    EXPECT_EQ(view->state(), 0U);
    view->drain();
    EXPECT_EQ(view->state(), 2U);
    auto task = std::make_shared<int>(0);
    view->post([task] { ++*task; });
    run_pool_until_here(pool);
    EXPECT_EQ(*task, 0);
    EXPECT_EQ(task.use_count(), 1);
}

TEST(Thread_pool_view_test, draining_view_still_accepts_and_waits_for_new_tasks)
{
    static_thread_pool pool(2);
    const auto view = Thread_pool_view::create(pool);
    Signal release;
    view->post([&] { release.wait(); });
    Signal drained;
    std::thread draining([&] {
        view->drain();
        drained.raise();
    });
    ASSERT_TRUE(reaches_state(*view, 1));
    std::atomic<bool> late_ran{false};
    view->post([&] { late_ran = true; });
    release.raise();
    EXPECT_TRUE(drained.wait());
    draining.join();
    EXPECT_TRUE(late_ran);
    EXPECT_EQ(view->state(), 2U);
}

TEST(Thread_pool_view_test, last_task_of_a_draining_view_stops_it)
{
    static_thread_pool pool(2);
    const auto view = Thread_pool_view::create(pool);
    Signal release;
    Signal drain_returned;
    view->post([&] {
        view->drain();  // from its own thread: marks draining, does not wait
        drain_returned.raise();
        release.wait();
    });
    drain_returned.wait_or_abort();
    EXPECT_EQ(view->state(), 1U);
    release.raise();
    EXPECT_TRUE(reaches_state(*view, 2));
}

TEST(Strand_test, knows_the_thread_running_its_task_and_drops_after_stop)
{
    static_thread_pool pool(2);
    const auto strand = Strand::create(pool);
    std::atomic<bool> inside{false};
    strand->post([&] { inside = strand->running_in_this_thread(); });
    returns_in_bounded_time([&] { strand->drain(); });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(strand->running_in_this_thread());

    const auto stopped = Strand::create(pool);
    stopped->stop();
    auto task = std::make_shared<int>(0);
    stopped->post([task] { ++*task; });
    run_pool_until_here(pool);
    EXPECT_EQ(*task, 0);
    EXPECT_EQ(task.use_count(), 1);
}

TEST(Strand_test, stop_from_outside_waits_for_every_queued_task)
{
    static_thread_pool pool(2);
    const auto strand = Strand::create(pool);
    Signal started;
    Signal release;
    std::atomic<int> ran{0};
    strand->post([&] {
        started.raise();
        release.wait();
        ++ran;
    });
    strand->post([&] { ++ran; });
    ASSERT_TRUE(started.wait());
    Signal stop_returned;
    std::atomic<int> ran_when_stop_returned{0};
    std::thread stopping([&] {
        strand->stop();
        ran_when_stop_returned = ran.load();
        stop_returned.raise();
    });
    EXPECT_FALSE(stop_returned.raised_within_settle_time());
    release.raise();
    ASSERT_TRUE(stop_returned.wait());
    stopping.join();
    EXPECT_EQ(ran_when_stop_returned.load(), 2);
}

}  // namespace
}  // namespace detail
}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
