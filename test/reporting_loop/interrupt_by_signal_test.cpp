#include "app/signal_handler.hpp"
#include "app/stop_flag.hpp"
#include "reporting/interrupt_policy.hpp"
#include "reporting/no_supervision_policy.hpp"
#include "reporting/retry_policy.hpp"
#include "reporting/time_wrapper.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace flashtally::diagnostics;
using std::chrono::seconds;

// The real clock, with every sleep's remainder recorded and the start of the
// first sleep announced.
class Observed_time : public Time_wrapper_if {
public:
    std::time_t get_current_time() const override { return real_.get_current_time(); }
    seconds sleep(seconds duration) const override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sleeping_ = true;
        }
        sleeping_changed_.notify_all();
        const seconds not_slept = real_.sleep(duration);
        std::lock_guard<std::mutex> lock(mutex_);
        remainders_.push_back(not_slept);
        return not_slept;
    }

    bool wait_until_sleeping(std::chrono::milliseconds limit) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return sleeping_changed_.wait_for(lock, limit, [this] { return sleeping_; });
    }
    std::vector<seconds> remainders() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return remainders_;
    }

private:
    Time_wrapper real_;
    mutable std::mutex mutex_;
    mutable std::condition_variable sleeping_changed_;
    mutable bool sleeping_{false};
    mutable std::vector<seconds> remainders_;
};

TEST(Interrupt_by_signal, a_stop_signal_taken_by_the_main_thread_cuts_its_sleep_short_and_ends_the_loop)
{
    stop_flag = false;
    const flashtally::Signal_handler handler(&handle_stop_signal);
    handler.register_signals({SIGTERM});

    auto time = std::make_unique<Observed_time>();
    const Observed_time& observed = *time;
    // Three steps of five seconds: a signal that did not cut the sleep would
    // show as a full first step followed by no second one.
    const Retry_policy<Interrupt_policy, No_supervision_policy> policy(Interrupt_policy(stop_flag),
                                                                      No_supervision_policy(seconds(5)), 3,
                                                                      std::move(time));
    const pthread_t sleeper = pthread_self();
    std::thread sender([&observed, sleeper] {
        if (observed.wait_until_sleeping(std::chrono::milliseconds(3000))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        pthread_kill(sleeper, SIGTERM);
    });
    const bool again = policy.retry();
    sender.join();

    EXPECT_FALSE(again);
    EXPECT_TRUE(stop_flag.load());
    const auto remainders = observed.remainders();
    ASSERT_EQ(remainders.size(), 1U);
    EXPECT_GT(remainders[0], seconds(0));

    std::signal(SIGTERM, SIG_DFL);
    stop_flag = false;
}

}  // namespace
