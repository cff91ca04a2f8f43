#include "reporting/non_periodic_stats.hpp"
#include "reporting/periodic_stats.hpp"
#include "reporting/stats_logger.hpp"

#include "test/reporting_stats/mock_stats_annual_supervision.hpp"
#include "test/reporting_stats/stat_record_builder.hpp"

#include "platform/log/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace {

using ara::log::Log_capture;
using ara::log::Log_record;
using ara::log::LogLevel;
using test::make_limits;
using test::make_record;
using test::Mock_stats_annual_supervision;
using ::testing::Return;
using ::testing::StrictMock;
using ::testing::Throw;

std::vector<Stat_record> two_applications()
{
    return {make_record("navigation", 1, 2, 30, 4, make_limits(100, 200), make_limits(100, 200), 1),
            make_record("map_updater", 5, 6, 700, 8, make_limits(500, 1000), make_limits(250, 500), 2)};
}

// The texts of the DATA lines, one string per line, so the order of whole lines can be compared.
std::vector<std::string> data_lines(const Log_capture& capture)
{
    std::vector<std::string> lines;
    for (const Log_record& record : capture.records("DATA")) {
        EXPECT_EQ(record.level, LogLevel::kInfo) << record.text();
        lines.push_back(record.text());
    }
    return lines;
}

const std::vector<std::string> limits_lines{"navigation year limits(100, 200) acc limits(100, 200) year in use(1)",
                                            "map_updater year limits(250, 500) acc limits(500, 1000) year in use(2)"};
const std::vector<std::string> stats_lines{"navigation session(1, 2) total(30, 4) budget(70, 170)",
                                           "map_updater session(5, 6) total(700, 8) budget(-200, 300)"};

std::vector<std::string> concat(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class Periodic_reporting_test : public ::testing::Test {
protected:
    Log_capture capture;
    std::shared_ptr<StrictMock<Mock_stats_annual_supervision>> supervision =
        std::make_shared<StrictMock<Mock_stats_annual_supervision>>();
    std::shared_ptr<Stats_logger> stats_logger = std::make_shared<Stats_logger>();
    Periodic_stats periodic{supervision, stats_logger};
    Non_periodic_stats non_periodic{supervision, stats_logger};
};

TEST_F(Periodic_reporting_test, PeriodicPassUsesTheNonThrowingRequestAndWritesLimitsOnlyTheFirstTime)
{
    // StrictMock: a call of the throwing get_stats would fail the test.
    EXPECT_CALL(*supervision, get_stats_safe()).Times(2).WillRepeatedly(Return(two_applications()));
    EXPECT_CALL(*supervision, retry_bookings()).Times(2);

    periodic.log_stats();
    EXPECT_EQ(data_lines(capture), concat(limits_lines, stats_lines));

    capture.clear();
    periodic.log_stats();
    EXPECT_EQ(data_lines(capture), stats_lines);
}

TEST_F(Periodic_reporting_test, PeriodicPassRetriesTheBookingsAfterItsLines)
{
    ::testing::InSequence in_order;
    EXPECT_CALL(*supervision, get_stats_safe()).WillOnce(Return(two_applications()));
    EXPECT_CALL(*supervision, retry_bookings()).WillOnce(::testing::Invoke([this] {
        EXPECT_EQ(data_lines(capture), concat(limits_lines, stats_lines)) << "retried before the lines were written";
    }));

    periodic.log_stats();
}

TEST_F(Periodic_reporting_test, EmptyFirstPassMeansNoLimitsLinesForTheProcess)
{
    EXPECT_CALL(*supervision, get_stats_safe())
        .WillOnce(Return(std::vector<Stat_record>{}))
        .WillOnce(Return(two_applications()));
    EXPECT_CALL(*supervision, retry_bookings()).Times(2);

    periodic.log_stats();
    EXPECT_TRUE(capture.records("DATA").empty());
    periodic.log_stats();
    EXPECT_EQ(data_lines(capture), stats_lines);
}

TEST_F(Periodic_reporting_test, ShutdownUsesTheThrowingRequestAndWritesLimitsWhenItIsTheFirstPass)
{
    EXPECT_CALL(*supervision, get_stats()).WillOnce(Return(two_applications()));

    non_periodic.on_shutdown();
    EXPECT_EQ(data_lines(capture), concat(limits_lines, stats_lines));
}

TEST_F(Periodic_reporting_test, ShutdownAfterPeriodicPassesSharesTheLoggerAndWritesNoSecondLimits)
{
    EXPECT_CALL(*supervision, get_stats_safe()).WillOnce(Return(two_applications()));
    EXPECT_CALL(*supervision, retry_bookings());
    EXPECT_CALL(*supervision, get_stats()).WillOnce(Return(two_applications()));

    periodic.log_stats();
    non_periodic.on_shutdown();
    EXPECT_EQ(data_lines(capture), concat(concat(limits_lines, stats_lines), stats_lines));
}

TEST_F(Periodic_reporting_test, ShutdownPassesTheStatisticsFailureOnAndLogsNothing)
{
    EXPECT_CALL(*supervision, get_stats()).WillOnce(Throw(std::runtime_error("statistics service gone")));

    try {
        non_periodic.on_shutdown();
        FAIL() << "the failure of the statistics call must reach the lifecycle";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "statistics service gone");
    }
    EXPECT_TRUE(capture.records("DATA").empty());
}

TEST_F(Periodic_reporting_test, ElementsKeepTheirShareOfSupervisionAndLogger)
{
    EXPECT_CALL(*supervision, get_stats_safe()).WillOnce(Return(two_applications()));
    EXPECT_CALL(*supervision, retry_bookings());
    std::weak_ptr<Stats_logger> logger_alive = stats_logger;
    std::weak_ptr<Mock_stats_annual_supervision> supervision_alive = supervision;
    auto element = std::make_unique<Periodic_stats>(supervision, stats_logger);
    stats_logger.reset();
    // The fixture's two elements and the new one hold the shares now.
    EXPECT_EQ(logger_alive.use_count(), 3);
    EXPECT_EQ(supervision_alive.use_count(), 4);

    element->log_stats();
    EXPECT_EQ(data_lines(capture).size(), 4U);
    element.reset();
    EXPECT_EQ(logger_alive.use_count(), 2);
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
