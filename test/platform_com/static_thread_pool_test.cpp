#include "platform/com/static_thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using tov::com::static_thread_pool;

// Waits (bounded) until the pool has nothing left to do.
bool settles(const static_thread_pool& pool)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool.outstanding_work() != 0U) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Posters racing with workers that park and are handed work: every function runs once, none is lost or run twice.
TEST(Static_thread_pool, every_function_posted_from_several_threads_runs_exactly_once)
{
    constexpr std::size_t posters = 4;
    constexpr std::size_t per_poster = 3000;
    std::vector<std::atomic<int>> runs(posters * per_poster);
    static_thread_pool pool(3);
    std::vector<std::thread> threads;
    for (std::size_t poster = 0; poster < posters; ++poster) {
        threads.emplace_back([&, poster] {
            for (std::size_t index = 0; index < per_poster; ++index) {
                const std::size_t slot = poster * per_poster + index;
                pool.post([&runs, slot] { ++runs[slot]; });
                if (index % 64 == 0) {
                    // Lets the workers run dry and park now and then.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(settles(pool));
    for (std::size_t slot = 0; slot < runs.size(); ++slot) {
        ASSERT_EQ(runs[slot].load(), 1) << "function " << slot;
    }
}

TEST(Static_thread_pool, idle_workers_take_new_work_one_at_a_time_in_parallel)
{
    static_thread_pool pool(2);
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool release = false;
    for (int task = 0; task < 2; ++task) {
        pool.post([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++running;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Both parked workers were handed one function each.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == 2; }));
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(settles(pool));
}

TEST(Static_thread_pool, destruction_runs_what_is_queued_and_drops_later_posts)
{
    std::atomic<int> ran{0};
    std::atomic<bool> open{false};
    {
        static_thread_pool pool(1);
        pool.post([&] {
            while (!open.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ++ran;
        });
        for (int task = 0; task < 10; ++task) {
            pool.post([&] { ++ran; });
        }
        pool.stop();
        pool.post([&] { ran += 100; });
        open = true;
    }
    EXPECT_EQ(ran.load(), 11);
}

}  // namespace
