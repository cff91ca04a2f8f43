#include "binding/core/future.hpp"

#include "binding/core/application_error_exception.hpp"
#include "binding/core/infrastructure_exception.hpp"
#include "binding/core/invalid_argument_exception.hpp"
#include "binding/core/service_not_available_exception.hpp"
#include "binding/core/transport_exception.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace zel {
namespace com {
namespace {

constexpr std::chrono::seconds bounded_wait{10};

template <typename Action>
std::future_errc future_error_of(Action&& action)
{
    try {
        action();
    } catch (const std::future_error& error) {
        return static_cast<std::future_errc>(error.code().value());
    }
    ADD_FAILURE() << "no std::future_error thrown";
    return std::future_errc{};
}

TEST(Future_test, promise_value_reaches_the_future)
{
    Promise<std::string> promise;
    Future<std::string> future = promise.get_future();
    EXPECT_TRUE(future.valid());
    EXPECT_FALSE(future.is_ready());
    promise.set_value("reply");
    EXPECT_TRUE(future.is_ready());
    EXPECT_EQ(future.get(), "reply");
    EXPECT_FALSE(future.valid());
}

TEST(Future_test, stored_exception_is_rethrown_with_its_type_and_content)
{
    Promise<int> promise;
    Future<int> future = promise.get_future();
    promise.set_exception(std::make_exception_ptr(tov::com::Transport_exception(0x86)));
    try {
        future.get();
        FAIL() << "no exception";
    } catch (const tov::com::Transport_exception& error) {
        EXPECT_EQ(error.error_code(), 0x86);
        EXPECT_STREQ(error.what(), "Transport exception");
    }
}

TEST(Future_test, misuse_reports_the_standard_error_codes)
{
    Promise<int> promise;
    Future<int> first = promise.get_future();
    EXPECT_EQ(future_error_of([&] { promise.get_future(); }), std::future_errc::future_already_retrieved);
    EXPECT_EQ(static_cast<int>(std::future_errc::future_already_retrieved), 1);

    promise.set_value(1);
    EXPECT_EQ(future_error_of([&] { promise.set_value(2); }), std::future_errc::promise_already_satisfied);
    EXPECT_EQ(future_error_of([&] { promise.set_exception(std::make_exception_ptr(std::runtime_error("x"))); }),
              std::future_errc::promise_already_satisfied);
    EXPECT_EQ(static_cast<int>(std::future_errc::promise_already_satisfied), 2);
    EXPECT_EQ(first.get(), 1);

    Future<int> invalid;
    EXPECT_FALSE(invalid.valid());
    EXPECT_EQ(future_error_of([&] { invalid.then([](Future<int>) {}); }), std::future_errc::no_state);
    EXPECT_EQ(future_error_of([&] { invalid.get(); }), std::future_errc::no_state);
    EXPECT_EQ(static_cast<int>(std::future_errc::no_state), 3);

    Promise<int> moved_from;
    Promise<int> owner = std::move(moved_from);
    EXPECT_EQ(future_error_of([&] { moved_from.get_future(); }), std::future_errc::no_state);
    EXPECT_EQ(future_error_of([&] { moved_from.set_value(3); }), std::future_errc::no_state);
}

// The waiter and the completing thread meet without a lock: whatever the interleaving, a waiting get() wakes with
// the value, and a get() that comes late finds it.
TEST(Future_test, value_set_on_another_thread_reaches_a_waiting_get_every_time)
{
    for (int round = 0; round < 2000; ++round) {
        Promise<int> promise;
        Future<int> future = promise.get_future();
        std::thread completer([&promise, round] {
            if (round % 2 == 0) {
                std::this_thread::yield();
            }
            promise.set_value(round);
        });
        ASSERT_EQ(future.get(), round);
        EXPECT_FALSE(future.valid());
        completer.join();
    }
}

TEST(Future_test, wait_for_reports_a_timeout_and_the_value_still_arrives_afterwards)
{
    Promise<std::string> promise;
    Future<std::string> future = promise.get_future();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(20));
    EXPECT_FALSE(future.is_ready());
    std::thread completer([&promise] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        promise.set_value("late");
    });
    EXPECT_EQ(future.wait_for(bounded_wait), std::future_status::ready);
    EXPECT_EQ(future.get(), "late");
    completer.join();
}

TEST(Future_test, null_exception_pointer_is_rejected)
{
    Promise<int> promise;
    Future<int> future = promise.get_future();
    EXPECT_THROW(promise.set_exception(nullptr), std::invalid_argument);
    promise.set_value(4);
    EXPECT_EQ(future.get(), 4);
}

TEST(Future_test, report_of_a_value_runs_once_on_the_thread_that_takes_the_value)
{
    Promise<int> promise;
    auto future = promise.get_future();
    std::vector<std::pair<int, std::thread::id>> reports;
    promise.set_value(42, [&reports](const int& value) { reports.emplace_back(value, std::this_thread::get_id()); });
    EXPECT_TRUE(reports.empty()) << "setting the value runs no report";

    std::thread::id taker;
    int taken = 0;
    std::thread([&] {
        taker = std::this_thread::get_id();
        taken = future.get();
    }).join();
    EXPECT_EQ(taken, 42);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(reports[0].first, 42);
    EXPECT_EQ(reports[0].second, taker);
}

TEST(Future_test, taking_the_value_does_not_wait_for_the_side_state_lock)
{
    // A cleanup whose destruction blocks keeps the side state's lock held while set_cleanup replaces it: a thread
    // that completes a promise holds the lock the same way while it wakes the waiting thread.
    Promise<int> promise;
    Future<int> future = promise.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> lock_held;
    struct Blocking_cleanup {
        std::shared_future<void> released;
        std::promise<void>* lock_held;
        ~Blocking_cleanup()
        {
            if (lock_held != nullptr) {
                lock_held->set_value();
                released.wait();
            }
        }
    };
    auto blocking = std::make_shared<Blocking_cleanup>(Blocking_cleanup{released, nullptr});
    promise.set_cleanup([blocking] {});
    blocking->lock_held = &lock_held;
    blocking.reset();
    int reported = 0;
    promise.set_value(5, [&reported](const int& value) { reported = value; });

    std::thread holder([&] { promise.set_cleanup([] {}); });
    ASSERT_EQ(lock_held.get_future().wait_for(bounded_wait), std::future_status::ready);
    std::future<int> taken = std::async(std::launch::async, [&] { return future.get(); });
    const std::future_status status = taken.wait_for(bounded_wait);
    release.set_value();
    holder.join();
    ASSERT_EQ(status, std::future_status::ready) << "get() waited for the side state's lock";
    EXPECT_EQ(taken.get(), 5);
    EXPECT_EQ(reported, 5);
}

TEST(Future_then_test, report_runs_in_the_continuation_that_takes_the_value)
{
    Promise<int> promise;
    auto future = promise.get_future();
    std::vector<std::string> order;
    auto done = future.then([&order](Future<int>& ready) {
        const int value = ready.get();
        order.push_back("taken " + std::to_string(value));
    });
    promise.set_value(7, [&order](const int& value) { order.push_back("report " + std::to_string(value)); });
    done.get();
    EXPECT_EQ(order, (std::vector<std::string>{"report 7", "taken 7"}));
}

TEST(Future_then_test, ready_future_runs_f_at_once_on_the_calling_thread)
{
    Promise<int> promise;
    Future<int> future = promise.get_future();
    promise.set_value(42);
    std::thread::id ran_on;
    int seen = 0;
    Future<void> done = future.then([&](Future<int> ready) {
        ran_on = std::this_thread::get_id();
        seen = ready.get();
    });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(seen, 42);
    EXPECT_FALSE(future.valid());
    ASSERT_TRUE(done.is_ready());
    EXPECT_NO_THROW(done.get());
}

TEST(Future_then_test, pending_future_runs_f_on_the_completing_thread_after_the_value_is_stored)
{
    Promise<int> promise;
    Future<int> future = promise.get_future();
    std::thread::id ran_on;
    bool ready_inside = false;
    int seen = 0;
    Future<void> done = future.then([&](Future<int>& ready) {
        ran_on = std::this_thread::get_id();
        ready_inside = ready.is_ready();
        seen = ready.get();
    });
    EXPECT_EQ(seen, 0);
    EXPECT_FALSE(done.is_ready());

    std::thread::id completer;
    std::thread completing([&] {
        completer = std::this_thread::get_id();
        promise.set_value(7);
    });
    completing.join();
    EXPECT_EQ(ran_on, completer);
    EXPECT_TRUE(ready_inside);
    EXPECT_EQ(seen, 7);
    ASSERT_EQ(done.wait_for(bounded_wait), std::future_status::ready);
}

TEST(Future_then_test, continuation_runs_after_the_side_state_lock_is_released)
{
    // The continuation has another thread take the side state's lock; held across the continuation, it would
    // keep that thread waiting until the continuation returned.
    Promise<int> promise;
    Future<int> future = promise.get_future();
    std::future_status other_thread_got_lock = std::future_status::deferred;
    std::thread other;
    Future<void> done = future.then([&](Future<int>) {
        std::packaged_task<void()> lock_side_state([&] { promise.set_cleanup([] {}); });
        std::future<void> locked = lock_side_state.get_future();
        other = std::thread(std::move(lock_side_state));
        other_thread_got_lock = locked.wait_for(bounded_wait);
    });
    std::thread completing([&] { promise.set_value(1); });
    completing.join();
    other.join();
    EXPECT_EQ(other_thread_got_lock, std::future_status::ready);
    EXPECT_TRUE(done.is_ready());
}

TEST(Future_then_test, completed_chain_releases_what_its_continuation_holds)
{
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> watch = marker;
    int seen = 0;
    {
        Promise<int> promise;
        // Taken by reference, the future stays inside the continuation, which thus refers to its own state.
        Future<void> done = promise.get_future().then([marker, &seen](Future<int>& ready) { seen = ready.get(); });
        marker.reset();
        promise.set_value(8);
        EXPECT_EQ(seen, 8);
        EXPECT_TRUE(done.is_ready());
    }
    EXPECT_TRUE(watch.expired()) << "the continuation keeps its own state alive";
}

TEST(Future_then_test, exception_of_f_goes_only_to_the_returned_future)
{
    for (const bool ready_before_then : {true, false}) {
        SCOPED_TRACE(ready_before_then);
        Promise<void> promise;
        Future<void> future = promise.get_future();
        if (ready_before_then) {
            promise.set_value();
        }
        Future<void> done = future.then([](Future<void>) { throw std::runtime_error("continuation failed"); });
        if (!ready_before_then) {
            EXPECT_NO_THROW(promise.set_value());
        }
        ASSERT_TRUE(done.is_ready());
        try {
            done.get();
            FAIL() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "continuation failed");
        }
    }
}

TEST(Future_then_test, continuations_chain_and_may_complete_other_promises)
{
    Promise<int> first;
    Promise<std::string> second;
    Future<std::string> second_future = second.get_future();
    std::string result;
    Future<void> tail = first.get_future()
                            .then([&](Future<int> value) { second.set_value(std::to_string(value.get())); })
                            .then([&](Future<void> previous) {
                                previous.get();
                                second_future.then([&](Future<std::string> text) { result = text.get(); });
                            });
    std::thread completing([&] { first.set_value(17); });
    completing.join();
    ASSERT_EQ(tail.wait_for(bounded_wait), std::future_status::ready);
    EXPECT_NO_THROW(tail.get());
    EXPECT_EQ(result, "17");
}

TEST(Future_then_test, cleanup_stays_attached_along_the_chain_and_is_released_with_it)
{
    auto pending_call = std::make_shared<int>(5);
    std::weak_ptr<int> watch = pending_call;
    Future<void> tail;
    {
        Promise<int> promise;
        promise.set_cleanup([pending_call] {});
        pending_call.reset();
        Future<void> middle = promise.get_future().then([](Future<int>) {});
        tail = middle.then([](Future<void>) {});
        promise.set_value(1);
        EXPECT_FALSE(watch.expired()) << "cleanup released while a chained future lives";
    }
    EXPECT_FALSE(watch.expired());
    tail = Future<void>();
    EXPECT_TRUE(watch.expired());
}

TEST(Future_then_test, dropped_promise_runs_the_continuation_with_broken_promise)
{
    auto marker = std::make_shared<int>(0);
    std::weak_ptr<int> watch = marker;
    Future<void> done;
    std::future_errc seen{};
    {
        Promise<int> promise;
        done = promise.get_future().then([&seen, marker](Future<int> future) {
            seen = future_error_of([&] { future.get(); });
        });
        marker.reset();
    }
    EXPECT_EQ(seen, std::future_errc::broken_promise);
    EXPECT_TRUE(done.is_ready());
    EXPECT_TRUE(watch.expired()) << "the continuation outlived its promise";
}

TEST(Future_then_test, continuation_runs_exactly_once_when_then_races_with_completion)
{
    for (int round = 0; round < 300; ++round) {
        Promise<int> promise;
        Future<int> future = promise.get_future();
        std::atomic<int> runs{0};
        std::atomic<bool> go{false};
        std::thread completing([&] {
            while (!go.load()) {
            }
            promise.set_value(round);
        });
        go.store(true);
        Future<void> done = future.then([&](Future<int> ready) {
            EXPECT_EQ(ready.get(), round);
            runs.fetch_add(1);
        });
        completing.join();
        ASSERT_EQ(done.wait_for(bounded_wait), std::future_status::ready);
        EXPECT_EQ(runs.load(), 1);
    }
}

TEST(Future_then_test, moving_a_completed_promise_away_does_not_break_it)
{
    Promise<int> promise;
    Future<int> future = promise.get_future();
    promise.set_value(9);
    { Promise<int> sink = std::move(promise); }
    EXPECT_EQ(future.get(), 9);
}

TEST(Evaluate_ready_handler_test, completes_the_promise_with_the_outcome_of_f)
{
    Promise<int> source;
    source.set_value(3);
    Future<int> future = source.get_future();
    Promise<void> result;
    Future<void> result_future = result.get_future();
    int seen = 0;
    auto f = [&](Future<int> ready) { seen = ready.get(); };
    future_detail::evaluate_ready_handler(future, result, f);
    EXPECT_EQ(seen, 3);
    EXPECT_NO_THROW(result_future.get());

    Promise<int> failing_source;
    failing_source.set_value(0);
    Future<int> failing_future = failing_source.get_future();
    Promise<void> failing_result;
    Future<void> failing_result_future = failing_result.get_future();
    auto throwing = [](Future<int>&) { throw tov::com::Service_not_available_exception(); };
    future_detail::evaluate_ready_handler(failing_future, failing_result, throwing);
    EXPECT_THROW(failing_result_future.get(), tov::com::Service_not_available_exception);
}

TEST(Exception_test, texts_bases_and_codes)
{
    const tov::com::Transport_exception transport(138);
    EXPECT_STREQ(transport.what(), "Transport exception");
    EXPECT_EQ(transport.error_code(), 138);
    EXPECT_STREQ(tov::com::Service_not_available_exception().what(), "Service not available exception");
    EXPECT_STREQ(tov::com::Invalid_argument_exception("instance 9 unknown").what(), "instance 9 unknown");
    EXPECT_STREQ(tov::com::Infrastructure_exception("text").what(), "text");

    static_assert(std::is_base_of_v<std::logic_error, tov::com::Infrastructure_exception>);
    static_assert(std::is_base_of_v<tov::com::Infrastructure_exception, tov::com::Transport_exception>);
    static_assert(std::is_base_of_v<tov::com::Infrastructure_exception, tov::com::Service_not_available_exception>);
    static_assert(std::is_base_of_v<tov::com::Infrastructure_exception, tov::com::Invalid_argument_exception>);
    static_assert(std::is_base_of_v<std::exception, tov::com::cpp_binding::Application_error_exception>);
    static_assert(std::is_abstract_v<tov::com::cpp_binding::Application_error_exception>);
}

}  // namespace
}  // namespace com
}  // namespace zel
