#include "reporting/stats_logger.hpp"

#include "test/reporting_stats/stat_record_builder.hpp"

#include "platform/log/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace {

using ara::log::Log_capture;
using ara::log::Log_piece;
using ara::log::Log_record;
using ara::log::LogLevel;
using test::make_limits;
using test::make_record;

constexpr std::uint64_t max_u64 = 18446744073709551615ULL;

std::vector<Log_piece> text_pieces(const std::vector<std::string>& texts)
{
    return std::vector<Log_piece>(texts.begin(), texts.end());
}

Stat_record example_record(const std::string& name = "A")
{
    return make_record(name, 5, 7, 150, 30, make_limits(200, 400), make_limits(100, 200), 2);
}

std::vector<Stat_record> three_records()
{
    return {example_record("navigation"), example_record("telematics"), example_record("voice")};
}

bool is_limits_line(const Log_record& record)
{
    return record.pieces.size() == 4 && std::get<std::string>(record.pieces[1]).rfind("year limits(", 0) == 0;
}

bool is_stats_line(const Log_record& record)
{
    return record.pieces.size() == 4 && std::get<std::string>(record.pieces[1]).rfind("session(", 0) == 0;
}

class Stats_logger_test : public ::testing::Test {
protected:
    Log_capture capture;
    Stats_logger stats_logger;
};

TEST_F(Stats_logger_test, FirstInfoCallWritesLimitsThenStatisticsAsTextPiecesOnDataContext)
{
    stats_logger.info_log_stats({example_record()});

    const std::vector<Log_record> lines = capture.records();
    ASSERT_EQ(lines.size(), 2U);
    for (const Log_record& line : lines) {
        EXPECT_EQ(line.context_id, "DATA");
        EXPECT_EQ(line.level, LogLevel::kInfo);
    }
    // Every piece is a text piece: comparing against string pieces checks the variant alternative too.
    EXPECT_EQ(lines[0].pieces, text_pieces({"A", "year limits(100, 200)", "acc limits(200, 400)", "year in use(2)"}));
    EXPECT_EQ(lines[1].pieces, text_pieces({"A", "session(5, 7)", "total(150, 30)", "budget(50, 250)"}));
}

TEST_F(Stats_logger_test, DebugCallWritesStatisticsAtDebugLevelWithoutLimits)
{
    stats_logger.debug_log_stats({example_record()});

    const std::vector<Log_record> lines = capture.records("DATA");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].level, LogLevel::kDebug);
    EXPECT_EQ(lines[0].pieces, text_pieces({"A", "session(5, 7)", "total(150, 30)", "budget(50, 250)"}));
}

TEST_F(Stats_logger_test, LimitsLinesAreWrittenByTheFirstInfoCallOnly)
{
    stats_logger.info_log_stats(three_records());
    stats_logger.info_log_stats(three_records());

    const std::vector<Log_record> lines = capture.records("DATA");
    ASSERT_EQ(lines.size(), 9U);
    const std::vector<std::string> names{"navigation", "telematics", "voice"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(is_limits_line(lines[i])) << lines[i].text();
        EXPECT_EQ(std::get<std::string>(lines[i].pieces[0]), names[i]);
        EXPECT_TRUE(is_stats_line(lines[3 + i])) << lines[3 + i].text();
        EXPECT_EQ(std::get<std::string>(lines[3 + i].pieces[0]), names[i]);
        EXPECT_TRUE(is_stats_line(lines[6 + i])) << lines[6 + i].text();
        EXPECT_EQ(std::get<std::string>(lines[6 + i].pieces[0]), names[i]);
    }
}

TEST_F(Stats_logger_test, EmptyFirstInfoCallUsesUpTheLimitsLines)
{
    stats_logger.info_log_stats({});
    EXPECT_TRUE(capture.records().empty());

    stats_logger.info_log_stats(three_records());
    const std::vector<Log_record> lines = capture.records("DATA");
    ASSERT_EQ(lines.size(), 3U);
    for (const Log_record& line : lines) {
        EXPECT_TRUE(is_stats_line(line)) << line.text();
    }
}

TEST_F(Stats_logger_test, DebugCallBeforeInfoLeavesTheLimitsLinesToTheInfoCall)
{
    stats_logger.debug_log_stats(three_records());
    stats_logger.info_log_stats({example_record()});

    const std::vector<Log_record> lines = capture.records("DATA");
    ASSERT_EQ(lines.size(), 5U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].level, LogLevel::kDebug);
        EXPECT_TRUE(is_stats_line(lines[i]));
    }
    EXPECT_TRUE(is_limits_line(lines[3]));
    EXPECT_EQ(lines[3].level, LogLevel::kInfo);
    EXPECT_TRUE(is_stats_line(lines[4]));
    EXPECT_EQ(lines[4].level, LogLevel::kInfo);
}

TEST_F(Stats_logger_test, LogLimitsOnceWritesNothingOnItsSecondCall)
{
    stats_logger.log_limits_once(three_records());
    stats_logger.log_limits_once(three_records());
    stats_logger.info_log_stats({example_record()});

    const std::vector<Log_record> lines = capture.records("DATA");
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_TRUE(is_limits_line(lines[0]) && is_limits_line(lines[1]) && is_limits_line(lines[2]));
    EXPECT_TRUE(is_stats_line(lines[3]));
}

TEST_F(Stats_logger_test, EachLoggerObjectWritesItsOwnLimitsLines)
{
    Stats_logger second_logger;
    stats_logger.info_log_stats({example_record()});
    second_logger.info_log_stats({example_record()});

    const std::vector<Log_record> lines = capture.records("DATA");
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_TRUE(is_limits_line(lines[2]));
}

struct Budget_case {
    const char* name;
    Limits acc_limits;
    std::uint64_t total_write;
    const char* budget_piece;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Budget_case& test_case, std::ostream* out)
{
    *out << test_case.name;
}

class Stats_logger_budget_test : public ::testing::TestWithParam<Budget_case> {
protected:
    Log_capture capture;
    Stats_logger stats_logger;
};

TEST_P(Stats_logger_budget_test, RemainingBudgetIsWrittenAsSigned64BitNumbers)
{
    const Budget_case& budget_case = GetParam();
    stats_logger.debug_log_stats(
        {make_record("app", 0, 0, budget_case.total_write, 0, budget_case.acc_limits, make_limits(0, 0), 0)});

    const std::vector<Log_record> lines = capture.records("DATA");
    ASSERT_EQ(lines.size(), 1U);
    ASSERT_EQ(lines[0].pieces.size(), 4U);
    EXPECT_EQ(lines[0].pieces[3], Log_piece(std::string(budget_case.budget_piece)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stats_logger_budget_test,
    ::testing::Values(Budget_case{"SoftExceeded", make_limits(10, 30), 25, "budget(-15, 5)"},
                      Budget_case{"NoBudgetData", make_limits(0, 0), 3, "budget(-3, -3)"},
                      Budget_case{"ExactlyUsedUp", make_limits(25, 25), 25, "budget(0, 0)"},
                      Budget_case{"LargestRemainder", make_limits(9223372036854775807ULL, 0), 0,
                                  "budget(9223372036854775807, 0)"},
                      Budget_case{"WrapsToSmallestSigned", make_limits(9223372036854775808ULL, 0), 0,
                                  "budget(-9223372036854775808, 0)"},
                      Budget_case{"SaturatedBudgetUnused", make_limits(max_u64, max_u64), 0, "budget(-1, -1)"},
                      Budget_case{"DifferenceIsTakenModulo2To64", make_limits(0, 1), max_u64, "budget(1, 2)"}),
    [](const ::testing::TestParamInfo<Budget_case>& info) { return std::string(info.param.name); });

TEST_F(Stats_logger_test, CountersAndLimitsAreWrittenInPlainUnsignedDecimal)
{
    stats_logger.info_log_stats({make_record("big", max_u64, 0, max_u64, 1000000, make_limits(max_u64, 0),
                                             make_limits(0, max_u64), 4294967295U)});

    const std::vector<Log_record> lines = capture.records("DATA");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].pieces, text_pieces({"big", "year limits(0, 18446744073709551615)",
                                            "acc limits(18446744073709551615, 0)", "year in use(4294967295)"}));
    EXPECT_EQ(lines[1].pieces, text_pieces({"big", "session(18446744073709551615, 0)",
                                            "total(18446744073709551615, 1000000)", "budget(0, 1)"}));
}

TEST_F(Stats_logger_test, RecordWithoutBudgetDataShowsYearZero)
{
    stats_logger.info_log_stats({make_record("new", 1, 2, 3, 4, make_limits(0, 0), make_limits(10, 20), 0)});

    const std::vector<Log_record> lines = capture.records("DATA");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].pieces, text_pieces({"new", "year limits(10, 20)", "acc limits(0, 0)", "year in use(0)"}));
    EXPECT_EQ(lines[1].pieces, text_pieces({"new", "session(1, 2)", "total(3, 4)", "budget(-3, -3)"}));
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
