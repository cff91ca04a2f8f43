#include "platform/log/log_capture.hpp"
#include "platform/log/logging.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using ara::log::LogLevel;

TEST(Log_concurrency, messages_of_many_threads_arrive_whole_and_in_each_threads_order)
{
    constexpr std::uint32_t thread_count = 8;
    constexpr std::uint64_t messages_per_thread = 400;
    ara::log::Log_capture capture;

    std::vector<std::thread> threads;
    for (std::uint32_t thread_index = 0; thread_index < thread_count; ++thread_index) {
        threads.emplace_back([thread_index] {
            // Half the threads share one context, the others use the default one.
            ara::log::Logger& logger = ara::log::CreateLogger("DATA", "Logging context for statistics data");
            for (std::uint64_t sequence = 0; sequence < messages_per_thread; ++sequence) {
                if (thread_index % 2U == 0U) {
                    ara::log::LogStream(LogLevel::kDebug, logger) << "thread" << thread_index << sequence;
                } else {
                    ara::log::LogDebug() << "thread" << thread_index << sequence;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    const auto records = capture.records();
    ASSERT_EQ(records.size(), thread_count * messages_per_thread);
    std::map<std::uint32_t, std::uint64_t> next_sequence;
    for (const auto& record : records) {
        ASSERT_EQ(record.pieces.size(), 3U);
        const auto thread_index = std::get<std::uint32_t>(record.pieces[1]);
        const auto sequence = std::get<std::uint64_t>(record.pieces[2]);
        EXPECT_EQ(record.context_id, thread_index % 2U == 0U ? "DATA" : ara::log::default_context_id());
        EXPECT_EQ(sequence, next_sequence[thread_index]) << "thread " << thread_index;
        next_sequence[thread_index] = sequence + 1;
    }
    EXPECT_EQ(next_sequence.size(), thread_count);
}

TEST(Log_concurrency, concurrent_create_logger_yields_one_logger_per_id)
{
    constexpr int thread_count = 8;
    std::vector<ara::log::Logger*> seen(thread_count, nullptr);
    std::vector<std::thread> threads;
    for (int index = 0; index < thread_count; ++index) {
        threads.emplace_back([&seen, index] { seen[index] = &ara::log::CreateLogger("RACE", "created at once"); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (ara::log::Logger* logger : seen) {
        EXPECT_EQ(logger, seen[0]);
    }
}

}  // namespace
