#include "platform/log/src/console_line.hpp"

#include "platform/log/log_capture.hpp"
#include "platform/log/log_piece.hpp"
#include "platform/log/src/packed_pieces.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory_resource>
#include <string>
#include <thread>
#include <vector>

namespace {

using ara::log::Log_piece;
using ara::log::LogLevel;
namespace packed = ara::log::detail::packed;

std::string line_of(LogLevel level, const std::vector<Log_piece>& pieces)
{
    std::pmr::string line;
    ara::log::detail::append_console_line(line, "FTLY", "DATA", level, packed::pack(pieces));
    return std::string(line);
}

std::string local_second_text(std::time_t second)
{
    std::tm parts{};
    localtime_r(&second, &parts);
    char text[32];
    return std::string(text, std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts));
}

TEST(Console_line, names_time_app_context_and_level_and_joins_the_pieces_with_single_spaces)
{
    const std::string line = line_of(LogLevel::kDebug, {std::string("Limits:"), std::int64_t{-42}, std::uint8_t{7},
                                                        std::uint32_t{4000000000U},
                                                        std::uint64_t{18446744073709551615ULL}});
    EXPECT_THAT(line, testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} "
                                            "FTLY DATA debug Limits: -42 7 4000000000 18446744073709551615\n"));
}

TEST(Console_line, joins_pieces_as_the_records_text_does)
{
    const std::vector<std::vector<Log_piece>> cases{
        {},
        {std::string("")},
        {std::string(""), std::string("a")},
        {std::string("a"), std::string(""), std::string("b")},
        {std::string(" padded "), std::string("end")},
        {std::int64_t{0}, std::int64_t{-9223372036854775807LL - 1}, std::uint8_t{255}, std::uint32_t{0}},
    };
    for (const std::vector<Log_piece>& pieces : cases) {
        const ara::log::Log_record record{"DATA", LogLevel::kInfo, pieces};
        const std::string line = line_of(LogLevel::kInfo, pieces);
        const std::string prefix = " FTLY DATA info ";
        ASSERT_GE(line.size(), 26 + prefix.size() + 1);
        EXPECT_EQ(line.substr(26), prefix + record.text() + "\n");
    }
}

TEST(Console_line, time_is_the_local_time_now_also_when_the_second_changes)
{
    // Lines are written until the second has changed at least once: each line's second is one of those around it.
    const auto until = std::chrono::system_clock::now() + std::chrono::milliseconds(1100);
    int seconds_seen = 0;
    std::string last_second;
    while (std::chrono::system_clock::now() < until) {
        // The clock the lines use; time() may lag it by a tick.
        const std::time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        const std::string line = line_of(LogLevel::kWarn, {std::string("x")});
        const std::time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        const std::string second = line.substr(0, 19);
        EXPECT_TRUE(second == local_second_text(before) || second == local_second_text(after)) << line;
        if (second != last_second) {
            ++seconds_seen;
            last_second = second;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(seconds_seen, 2);
}

}  // namespace
