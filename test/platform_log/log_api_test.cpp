#include "platform/log/log_capture.hpp"
#include "platform/log/log_override.hpp"
#include "platform/log/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace {

using ara::log::Log_capture;
using ara::log::Log_piece;
using ara::log::LogLevel;

TEST(Log_stream, keeps_every_piece_with_its_type_and_value)
{
    Log_capture capture;
    ara::log::Logger& logger = ara::log::CreateLogger("DATA", "Logging context for statistics data");
    ara::log::LogStream(LogLevel::kDebug, logger)
        << "Limits:" << std::string("app one") << static_cast<std::int64_t>(-42) << static_cast<std::uint8_t>(7)
        << static_cast<std::uint32_t>(4000000000U) << static_cast<std::uint64_t>(18446744073709551615ULL);

    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].context_id, "DATA");
    EXPECT_EQ(records[0].level, LogLevel::kDebug);
    const std::vector<Log_piece> expected{std::string("Limits:"),      std::string("app one"),
                                          std::int64_t{-42},           std::uint8_t{7},
                                          std::uint32_t{4000000000U}, std::uint64_t{18446744073709551615ULL}};
    EXPECT_EQ(records[0].pieces, expected);
    // The 8-bit value is a number, not a character.
    EXPECT_EQ(records[0].text(), "Limits: app one -42 7 4000000000 18446744073709551615");
}

TEST(Log_stream, emits_the_message_when_the_stream_ends_and_not_before)
{
    Log_capture capture;
    {
        ara::log::LogStream stream = ara::log::LogWarn();
        stream << "first" << "second";
        EXPECT_TRUE(capture.records().empty());
    }
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].text(), "first second");
}

TEST(Log_stream, inserts_nothing_between_pieces_and_keeps_their_own_spaces)
{
    Log_capture capture;
    ara::log::LogDebug() << " padded " << "" << "end";
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1U);
    const std::vector<Log_piece> expected{std::string(" padded "), std::string(""), std::string("end")};
    EXPECT_EQ(records[0].pieces, expected);
}

TEST(Log_stream, a_message_larger_than_the_streams_own_room_keeps_every_piece_in_order)
{
    Log_capture capture;
    std::vector<Log_piece> expected;
    {
        ara::log::LogStream stream = ara::log::LogDebug();
        // Far beyond what the stream holds without the heap, grown piece by piece, one of them a long text.
        for (std::uint64_t index = 0; index < 60; ++index) {
            const std::string text = "piece " + std::to_string(index) + (index == 30 ? std::string(3000, 'x') : "");
            stream << text << index;
            expected.emplace_back(text);
            expected.emplace_back(index);
        }
    }
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].pieces, expected);
}

struct Default_context_case {
    const char* name;
    std::function<ara::log::LogStream()> make_stream;
    LogLevel level;
};

TEST(Default_context, each_shortcut_logs_at_its_level_on_the_default_context)
{
    const std::vector<Default_context_case> cases{
        {"fatal", [] { return ara::log::LogFatal(); }, LogLevel::kFatal},
        {"error", [] { return ara::log::LogError(); }, LogLevel::kError},
        {"warn", [] { return ara::log::LogWarn(); }, LogLevel::kWarn},
        {"info", [] { return ara::log::LogInfo(); }, LogLevel::kInfo},
        {"debug", [] { return ara::log::LogDebug(); }, LogLevel::kDebug},
        {"verbose", [] { return ara::log::LogVerbose(); }, LogLevel::kVerbose},
    };
    for (const auto& test_case : cases) {
        Log_capture capture;
        test_case.make_stream() << test_case.name;
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1U) << test_case.name;
        EXPECT_EQ(records[0].level, test_case.level) << test_case.name;
        EXPECT_EQ(records[0].context_id, ara::log::default_context_id()) << test_case.name;
        EXPECT_EQ(records[0].text(), test_case.name);
    }
}

TEST(Create_logger, the_same_id_yields_the_same_logger)
{
    ara::log::Logger& first = ara::log::CreateLogger("SAME", "first description");
    ara::log::Logger& second = ara::log::CreateLogger("SAME", "second description");
    ara::log::Logger& other = ara::log::CreateLogger("OTHR", "another context");
    EXPECT_EQ(&first, &second);
    EXPECT_NE(&first, &other);
    EXPECT_EQ(first.context_id(), "SAME");
    EXPECT_EQ(other.context_id(), "OTHR");
    EXPECT_NE(ara::log::default_context_id(), "DATA");
}

TEST(Logger, is_enabled_up_to_the_default_verbose_level_and_never_for_off)
{
    ara::log::Logger& logger = ara::log::CreateLogger("LVLS", "levels");
    EXPECT_TRUE(logger.IsLogEnabled(LogLevel::kFatal));
    EXPECT_TRUE(logger.IsLogEnabled(LogLevel::kVerbose));
    EXPECT_FALSE(logger.IsLogEnabled(LogLevel::kOff));

    Log_capture capture;
    ara::log::LogStream(LogLevel::kOff, logger) << "never shown";
    EXPECT_TRUE(capture.records().empty());
}

TEST(Console_level, caps_the_console_only_and_can_be_raised_again)
{
    ara::log::Logger& logger = ara::log::CreateLogger("CONS", "console level");
    Log_capture capture;
    ara::log::set_console_level(LogLevel::kInfo);
    testing::internal::CaptureStdout();
    ara::log::LogStream(LogLevel::kDebug, logger) << "debug while capped";
    ara::log::LogStream(LogLevel::kInfo, logger) << "info while capped";
    ara::log::set_console_level(LogLevel::kVerbose);
    ara::log::LogStream(LogLevel::kDebug, logger) << "debug again";
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_THAT(console, testing::Not(testing::HasSubstr("debug while capped")));
    EXPECT_THAT(console, testing::HasSubstr("CONS info info while capped\n"));
    EXPECT_THAT(console, testing::HasSubstr("CONS debug debug again\n"));
    // The context's level is untouched: every message was still written, to the other back ends.
    EXPECT_TRUE(logger.IsLogEnabled(LogLevel::kVerbose));
    EXPECT_EQ(capture.records().size(), 3U);
}

TEST(Log_capture, selects_by_context_clears_and_stops_recording_when_gone)
{
    ara::log::Logger& data = ara::log::CreateLogger("DATA", "Logging context for statistics data");
    Log_capture outer;
    {
        Log_capture inner;
        ara::log::LogStream(LogLevel::kInfo, data) << "stats";
        ara::log::LogDebug() << "progress";
        EXPECT_EQ(inner.records().size(), 2U);
        const auto data_records = inner.records("DATA");
        ASSERT_EQ(data_records.size(), 1U);
        EXPECT_EQ(data_records[0].text(), "stats");
        inner.clear();
        EXPECT_TRUE(inner.records().empty());
    }
    ara::log::LogDebug() << "after";
    const auto records = outer.records();
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[2].text(), "after");
}

}  // namespace
