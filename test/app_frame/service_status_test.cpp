// The status lines a technician sees in systemctl status: one as each phase begins, and the applications'
// figures after each periodic log.
#include "app/search_warning.hpp"
#include "app/service_status_if.hpp"
#include "app/stats_service_if.hpp"
#include "app/status_reporting_service.hpp"
#include "app/status_reporting_stats_logger.hpp"
#include "platform/log/log_capture.hpp"
#include "reporting/stats_logger_if.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace {

using ::testing::InSequence;
using ::testing::StrictMock;

class Mock_service_status : public Service_status_if {
public:
    MOCK_METHOD(void, report, (const std::string& text), (override));
};

class Mock_stats_service : public Stats_service_if {
public:
    MOCK_METHOD(void, init, (), (override));
    MOCK_METHOD(void, run, (), (override));
    MOCK_METHOD(void, shutdown, (), (override));
};

class Mock_stats_logger : public Stats_logger_if {
public:
    MOCK_METHOD(void, info_log_stats, (const std::vector<Stat_record>& records), (override));
    MOCK_METHOD(void, debug_log_stats, (const std::vector<Stat_record>& records), (override));
};

TEST(Status_reporting_service, ReportsEachPhaseAsItBegins)
{
    auto service = std::make_unique<StrictMock<Mock_stats_service>>();
    auto status = std::make_shared<StrictMock<Mock_service_status>>();
    StrictMock<Mock_stats_service>& inner = *service;
    {
        InSequence in_order;
        EXPECT_CALL(*status, report("Waiting for the statistics service, instance pm-7"));
        EXPECT_CALL(inner, init());
        EXPECT_CALL(*status, report("Serving; no statistics logged yet"));
        EXPECT_CALL(inner, run());
        EXPECT_CALL(*status, report("Stopping: final statistics log"));
        EXPECT_CALL(inner, shutdown());
    }
    Status_reporting_service reporting(std::move(service), status, "pm-7");

    reporting.init();
    reporting.run();
    reporting.shutdown();
}

// An exception out of a phase goes on to main as before; the status stays where that phase left it.
TEST(Status_reporting_service, LetsAFailingPhaseThrowAsItDid)
{
    auto service = std::make_unique<StrictMock<Mock_stats_service>>();
    auto status = std::make_shared<StrictMock<Mock_service_status>>();
    EXPECT_CALL(*service, init()).WillOnce(::testing::Throw(std::runtime_error("search failed")));
    EXPECT_CALL(*status, report("Waiting for the statistics service, instance 1"));
    Status_reporting_service reporting(std::move(service), status, "1");

    EXPECT_THROW(reporting.init(), std::runtime_error);
}

class Recorded_status : public Service_status_if {
public:
    void report(const std::string& text) override { reports.push_back(text); }
    std::vector<std::string> reports;
};

std::vector<std::string> warnings(const ara::log::Log_capture& capture)
{
    std::vector<std::string> found;
    for (const auto& record : capture.records(ara::log::default_context_id())) {
        if (record.level == ara::log::LogLevel::kWarn) {
            found.push_back(record.text());
        }
    }
    return found;
}

// The search tells the operator once it has found nothing for a while, and then once per interval: one Warn line
// and one status line each time, naming the instance and where the search looks.
TEST(Search_warning, WarnsAfterTheSearchHasLastedAndThenOncePerInterval)
{
    using std::chrono::milliseconds;
    ara::log::Log_capture capture;
    auto status = std::make_shared<Recorded_status>();
    tov::com::runtime::Search_warning_settings settings{milliseconds(300), milliseconds(600), "127.0.0.9",
                                                        "224.244.224.245", 30490};
    Search_warning warning(status, "pm-7", settings);

    warning.still_missing();  // the first attempt
    std::this_thread::sleep_for(milliseconds(100));
    warning.still_missing();
    EXPECT_TRUE(warnings(capture).empty());
    std::this_thread::sleep_for(milliseconds(250));
    warning.still_missing();
    warning.still_missing();
    ASSERT_EQ(warnings(capture).size(), 1U);
    const std::string line = warnings(capture).front();
    for (const char* named : {"Statistics service not found: instance pm-7 searched for 0 s", "SOME/IP-SD port 30490",
                              "interface 127.0.0.9", "224.244.224.245", "\"pm_instance_id\"", "flashtally.json",
                              "flashtally_com.json"}) {
        EXPECT_NE(line.find(named), std::string::npos) << named << " in: " << line;
    }
    ASSERT_EQ(status->reports.size(), 1U);
    EXPECT_EQ(status->reports.front(),
              "Waiting for the statistics service, instance pm-7: not found for 0 s on SOME/IP-SD port 30490 of "
              "interface 127.0.0.9");

    std::this_thread::sleep_for(milliseconds(300));
    warning.still_missing();
    EXPECT_EQ(warnings(capture).size(), 1U) << "within the interval";
    std::this_thread::sleep_for(milliseconds(350));
    warning.still_missing();
    EXPECT_EQ(warnings(capture).size(), 2U);
    EXPECT_EQ(status->reports.size(), 2U);
}

TEST(Search_warning, RuntimeWithoutSearchWarningsNeverWarns)
{
    ara::log::Log_capture capture;
    auto status = std::make_shared<Recorded_status>();
    Search_warning warning(status, "1", tov::com::runtime::Search_warning_settings{});
    for (int attempt = 0; attempt < 3; ++attempt) {
        warning.still_missing();
    }
    EXPECT_TRUE(warnings(capture).empty());
    EXPECT_TRUE(status->reports.empty());
}

Stat_record record(const std::string& name, std::uint64_t total_write, std::uint64_t acc_soft, bool provisional)
{
    Stat_record made;
    made.app_name = name;
    made.total_write = total_write;
    made.acc_limits.soft_limit = acc_soft;
    made.acc_limits.hard_limit = 2 * acc_soft;
    made.provisional = provisional;
    return made;
}

struct Figures_case {
    const char* description;
    std::vector<Stat_record> records;
    const char* status;
};

void PrintTo(const Figures_case& test_case, std::ostream* out) { *out << test_case.description; }

class Status_reporting_stats_logger_figures : public ::testing::TestWithParam<Figures_case> {};

TEST_P(Status_reporting_stats_logger_figures, FollowEachPeriodicLog)
{
    auto logger = std::make_shared<StrictMock<Mock_stats_logger>>();
    auto status = std::make_shared<StrictMock<Mock_service_status>>();
    {
        InSequence logged_first;
        EXPECT_CALL(*logger, info_log_stats(GetParam().records));
        EXPECT_CALL(*status, report(std::string(GetParam().status)));
    }
    Status_reporting_stats_logger reporting(logger, status);

    reporting.info_log_stats(GetParam().records);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Status_reporting_stats_logger_figures,
    ::testing::Values(
        Figures_case{"one within budget", {record("navigation", 300, 1000, false)},
                     "Serving 1 application; no budget exceeded"},
        Figures_case{"writes equal to the budget", {record("navigation", 1000, 1000, false)},
                     "Serving 1 application; no budget exceeded"},
        Figures_case{"one of two over budget",
                     {record("navigation", 300, 1000, false), record("map_updater", 5500, 5000, false)},
                     "Serving 2 applications; a budget is exceeded"},
        Figures_case{"over a provisional budget", {record("map_updater", 5500, 5000, true)},
                     "Serving 1 application; a budget is exceeded"},
        Figures_case{"failed statistics request", {}, "Serving; no application statistics at the last periodic log"}));

TEST(Status_reporting_stats_logger, LeavesTheStatusAloneForReadouts)
{
    auto logger = std::make_shared<StrictMock<Mock_stats_logger>>();
    auto status = std::make_shared<StrictMock<Mock_service_status>>();
    const std::vector<Stat_record> records{record("navigation", 300, 1000, false)};
    EXPECT_CALL(*logger, debug_log_stats(records));
    Status_reporting_stats_logger reporting(logger, status);

    reporting.debug_log_stats(records);
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
