#include "config/periodic_logging_conf.hpp"

#include "platform/log/log_capture.hpp"

#include <gtest/gtest.h>

#include <boost/optional.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace {

using ara::log::Log_capture;
using ara::log::Log_piece;
using ara::log::LogLevel;

struct Period_case {
    std::string name;
    boost::optional<std::chrono::minutes> configured;
    std::chrono::minutes period;
    bool enabled;
    std::vector<Log_piece> message;
};

std::ostream& operator<<(std::ostream& stream, const Period_case& period_case) { return stream << period_case.name; }

Log_piece text(const char* value) { return std::string(value); }
Log_piece number(std::int64_t value) { return value; }

std::vector<Period_case> period_cases()
{
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max() - 1;
    const std::int64_t smallest = std::numeric_limits<std::int64_t>::min() + 1;
    const auto used = [](std::int64_t value) {
        return std::vector<Log_piece>{text("Configured log period:"), number(value),
                                      text("minutes will be used for periodic logging")};
    };
    const auto replaced = [](std::int64_t value) {
        return std::vector<Log_piece>{text("Configured log period:"), number(value),
                                      text("minutes will be replaced by maximum allowed:"), number(1440),
                                      text("minutes")};
    };
    const auto invalid = [](std::int64_t value) {
        return std::vector<Log_piece>{text("Configured log period:"), number(value),
                                      text("minutes is invalid - periodic logging will be disabled")};
    };
    return {
        {"Absent",
         boost::none,
         std::chrono::minutes(15),
         true,
         {text("Log period missing - default time:"), number(15), text("minutes will be used")}},
        {"OneMinute", std::chrono::minutes(1), std::chrono::minutes(1), true, used(1)},
        {"Hourly", std::chrono::minutes(60), std::chrono::minutes(60), true, used(60)},
        {"Maximum", std::chrono::minutes(1440), std::chrono::minutes(1440), true, used(1440)},
        {"JustAboveMaximum", std::chrono::minutes(1441), std::chrono::minutes(1440), true, replaced(1441)},
        {"FarAboveMaximum", std::chrono::minutes(largest), std::chrono::minutes(1440), true, replaced(largest)},
        {"Zero",
         std::chrono::minutes(0),
         std::chrono::minutes(30),
         false,
         {text("Configured log period:"), number(0), text("minutes will disable periodic logging")}},
        {"MinusOne", std::chrono::minutes(-1), std::chrono::minutes(30), false, invalid(-1)},
        {"FarBelowZero", std::chrono::minutes(smallest), std::chrono::minutes(30), false, invalid(smallest)},
    };
}

class Periodic_logging_conf_test : public ::testing::TestWithParam<Period_case> {
protected:
    Log_capture capture;
};

TEST_P(Periodic_logging_conf_test, DecidesPeriodAndEnablingAndLogsOneDebugMessage)
{
    const Period_case& period_case = GetParam();

    const Periodic_logging_conf conf(period_case.configured);

    EXPECT_EQ(conf.get_period(), period_case.period);
    EXPECT_EQ(conf.is_enabled(), period_case.enabled);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].context_id, ara::log::default_context_id());
    EXPECT_EQ(records[0].level, LogLevel::kDebug);
    EXPECT_EQ(records[0].pieces, period_case.message) << records[0].text();
}

TEST_P(Periodic_logging_conf_test, AnswersStayTheSameAndWithinTheLoopBounds)
{
    const Periodic_logging_conf conf(GetParam().configured);

    for (int call = 0; call < 3; ++call) {
        EXPECT_GE(conf.get_period(), std::chrono::minutes(1));
        EXPECT_LE(conf.get_period(), std::chrono::minutes(1440));
        EXPECT_EQ(conf.get_period(), GetParam().period);
        EXPECT_EQ(conf.is_enabled(), GetParam().enabled);
    }
    EXPECT_EQ(capture.records().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Configured, Periodic_logging_conf_test, ::testing::ValuesIn(period_cases()),
                         [](const ::testing::TestParamInfo<Period_case>& info) { return info.param.name; });

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
