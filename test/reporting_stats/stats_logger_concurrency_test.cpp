#include "reporting/stats_logger.hpp"

#include "test/reporting_stats/stat_record_builder.hpp"

#include "platform/log/log_capture.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace {

using ara::log::Log_capture;
using ara::log::Log_record;
using ara::log::LogLevel;
using test::make_limits;
using test::make_record;

// Periodic logging and diagnostic readouts use one logger from several threads; the limits lines must still be
// written exactly once, and before any info statistics line, since callers wait for the first one to finish them.
TEST(Stats_logger_concurrency_test, LimitsLinesOnceUnderConcurrentInfoAndDebugCalls)
{
    const std::vector<Stat_record> records{
        make_record("navigation", 1, 1, 10, 1, make_limits(100, 200), make_limits(100, 200), 1),
        make_record("telematics", 2, 2, 20, 2, make_limits(100, 200), make_limits(100, 200), 1)};
    constexpr int info_threads = 4;
    constexpr int debug_threads = 4;
    constexpr int calls_per_thread = 50;

    Log_capture capture;
    Stats_logger stats_logger;
    std::vector<std::thread> threads;
    for (int i = 0; i < info_threads; ++i) {
        threads.emplace_back([&]() {
            for (int call = 0; call < calls_per_thread; ++call) {
                stats_logger.info_log_stats(records);
            }
        });
    }
    for (int i = 0; i < debug_threads; ++i) {
        threads.emplace_back([&]() {
            for (int call = 0; call < calls_per_thread; ++call) {
                stats_logger.debug_log_stats(records);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::size_t limits_lines = 0;
    std::size_t info_stats_lines = 0;
    std::size_t debug_stats_lines = 0;
    for (const Log_record& line : capture.records("DATA")) {
        const bool is_limits = std::get<std::string>(line.pieces.at(1)).rfind("year limits(", 0) == 0;
        if (is_limits) {
            EXPECT_EQ(info_stats_lines, 0U) << "limits line after an info statistics line";
            ++limits_lines;
        } else if (line.level == LogLevel::kInfo) {
            ++info_stats_lines;
        } else {
            ++debug_stats_lines;
        }
    }
    EXPECT_EQ(limits_lines, records.size());
    EXPECT_EQ(info_stats_lines, records.size() * info_threads * calls_per_thread);
    EXPECT_EQ(debug_stats_lines, records.size() * debug_threads * calls_per_thread);
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
