#include "app/stats_service_elems_factory.hpp"

#include "app/application_state_reporter.hpp"
#include "app/empty_periodic_stats.hpp"
#include "app/empty_stats_skeleton.hpp"
#include "config/periodic_logging_conf.hpp"
#include "diag/application_scid_converter.hpp"
#include "diag/stats_skeletons_wrapper.hpp"
#include "reporting/interrupt_policy.hpp"
#include "reporting/no_interrupt_policy.hpp"
#include "reporting/no_supervision_policy.hpp"
#include "reporting/non_periodic_stats.hpp"
#include "reporting/periodic_stats.hpp"
#include "reporting/retry_policy.hpp"
#include "reporting/stats_logger.hpp"
#include "reporting/supervision_policy.hpp"
#include "stats_client/io_stats_extraction.hpp"
#include "supervision/stats_annual_supervision.hpp"

#include "test/assembly/journaled_fakes.hpp"
#include "test/support/fake_runtime.hpp"

#include "platform/log/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace {

using ara::log::Log_capture;
using ara::log::Log_record;
using ::testing::ElementsAre;

class Stats_service_elems_factory_test : public ::testing::Test {
protected:
    const Stats_service_elems_factory factory{};
    std::atomic<bool> stop{false};
};

// Statistics of a fixed set of applications.
class Fixed_provider : public Io_stats_provider_if {
public:
    std::map<std::string, zel::persistency::KVS_io_stat> get_KVS_statistics() const override
    {
        zel::persistency::KVS_io_stat stat;
        stat.app_name = "factory_test_app";
        stat.session_write = 3;
        stat.total_write = 40;
        stat.soft_limit = 100;
        stat.hard_limit = 200;
        return {{"factory_test_app", stat}};
    }
};

TEST_F(Stats_service_elems_factory_test, EmptyElementsDoNothing)
{
    flashtally::testing::Fake_runtime_scope runtime;
    Log_capture capture;

    const std::unique_ptr<Periodic_stats_if> periodic = factory.create_empty_periodic_stats();
    const std::unique_ptr<Stats_skeleton_if> skeleton = factory.create_empty_stats_skeleton();
    ASSERT_NE(dynamic_cast<Empty_periodic_stats*>(periodic.get()), nullptr);
    ASSERT_NE(dynamic_cast<Empty_stats_skeleton*>(skeleton.get()), nullptr);
    periodic->log_stats();
    skeleton->offer_services();
    skeleton->stop_offer_services();

    EXPECT_TRUE(capture.records().empty());
    EXPECT_TRUE(runtime.runtime().events().empty());
}

TEST_F(Stats_service_elems_factory_test, SkeletonOffersBothServicesUnderTheOwnInstanceId)
{
    flashtally::testing::Fake_runtime_scope runtime;
    test::Journal journal;
    const std::unique_ptr<Stats_skeleton_if> skeleton = factory.create_stats_skeleton(
        std::make_shared<test::Fake_supervision>(journal, nullptr), std::make_shared<test::Fake_stats_logger>(journal),
        std::make_shared<test::Fake_scid_converter>(journal), "diag-7");
    ASSERT_NE(dynamic_cast<Stats_skeletons_wrapper*>(skeleton.get()), nullptr);

    skeleton->offer_services();
    skeleton->stop_offer_services();
    EXPECT_THAT(runtime.runtime().events(),
                ElementsAre("offer quon::services::diag::d_17f0::DataIdentifier_FlashTally diag-7",
                            "offer quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance diag-7",
                            "stop quon::services::diag::d_17f0::DataIdentifier_FlashTally diag-7",
                            "stop quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance diag-7"));
}

struct Logging_conf_case {
    const char* name;
    boost::optional<std::chrono::minutes> configured;
    bool enabled;
    std::chrono::minutes period;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Logging_conf_case& test_case, std::ostream* out)
{
    *out << test_case.name;
}

class Stats_service_elems_factory_conf_test : public ::testing::TestWithParam<Logging_conf_case> {};

TEST_P(Stats_service_elems_factory_conf_test, PeriodicLoggingConfFollowsTheConfiguredPeriod)
{
    const Logging_conf_case& conf_case = GetParam();
    const std::unique_ptr<Periodic_logging_conf_if> conf =
        Stats_service_elems_factory().create_periodic_logging_conf(conf_case.configured);
    ASSERT_NE(dynamic_cast<Periodic_logging_conf*>(conf.get()), nullptr);
    EXPECT_EQ(conf->is_enabled(), conf_case.enabled);
    EXPECT_EQ(conf->get_period(), conf_case.period);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stats_service_elems_factory_conf_test,
    ::testing::Values(Logging_conf_case{"Absent", boost::none, true, std::chrono::minutes(15)},
                      Logging_conf_case{"OneMinute", std::chrono::minutes(1), true, std::chrono::minutes(1)},
                      Logging_conf_case{"Zero", std::chrono::minutes(0), false, std::chrono::minutes(30)},
                      Logging_conf_case{"AboveMaximum", std::chrono::minutes(5000), true, std::chrono::minutes(1440)}),
    [](const ::testing::TestParamInfo<Logging_conf_case>& info) { return std::string(info.param.name); });

TEST_F(Stats_service_elems_factory_test, PoliciesAreTheThreeRetryPolicyCombinations)
{
    const std::unique_ptr<Retry_policy_if> search =
        factory.create_sleep_interrupt_policy(std::chrono::seconds(1), stop);
    const std::unique_ptr<Retry_policy_if> interruptible =
        factory.create_sleep_alive_supervised_interrupt_policy(std::chrono::minutes(3), stop);
    const std::unique_ptr<Retry_policy_if> non_interruptible =
        factory.create_sleep_alive_supervised_policy(std::chrono::minutes(3));

    EXPECT_NE((dynamic_cast<Retry_policy<Interrupt_policy, No_supervision_policy>*>(search.get())), nullptr);
    EXPECT_NE((dynamic_cast<Retry_policy<Interrupt_policy, Supervision_policy>*>(interruptible.get())), nullptr);
    EXPECT_NE((dynamic_cast<Retry_policy<No_interrupt_policy, Supervision_policy>*>(non_interruptible.get())), nullptr);
}

TEST_F(Stats_service_elems_factory_test, InterruptiblePoliciesWatchTheGivenStopFlag)
{
    const std::unique_ptr<Retry_policy_if> search =
        factory.create_sleep_interrupt_policy(std::chrono::seconds(1), stop);
    const std::unique_ptr<Retry_policy_if> loop =
        factory.create_sleep_alive_supervised_interrupt_policy(std::chrono::minutes(3), stop);

    // The flag is read before the first step, so neither policy sleeps here.
    stop = true;
    EXPECT_FALSE(search->retry());
    EXPECT_FALSE(loop->retry());
}

TEST_F(Stats_service_elems_factory_test, StatisticsClientSearchesTheGivenInstanceAndStopsWithTheGivenFlag)
{
    flashtally::testing::Fake_runtime_scope runtime;
    const std::unique_ptr<Io_stats_extraction_if> extraction = factory.create_io_stats_extraction("pm-42", stop);
    ASSERT_NE(dynamic_cast<Io_stats_extraction*>(extraction.get()), nullptr);

    Log_capture capture;
    stop = true;
    extraction->init_proxy();

    std::vector<std::string> messages;
    for (const Log_record& record : capture.records(ara::log::default_context_id())) {
        messages.push_back(record.text());
    }
    EXPECT_THAT(messages, ElementsAre("FindService(\" pm-42 \")-> 0", "Find proxy operation interrupted"));
}

TEST_F(Stats_service_elems_factory_test, SupervisionReadsFromTheGivenProvider)
{
    const std::unique_ptr<Stats_annual_supervision_if> supervision =
        factory.create_stats_annual_supervision(std::make_shared<Fixed_provider>());
    ASSERT_NE(dynamic_cast<Stats_annual_supervision*>(supervision.get()), nullptr);

    const std::vector<Stat_record> records = supervision->get_stats();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].app_name, "factory_test_app");
    EXPECT_EQ(records[0].total_write, 40U);
    EXPECT_EQ(records[0].year_limits, (Limits{100, 200}));
    EXPECT_GE(records[0].years_in_use, 1U);
}

TEST_F(Stats_service_elems_factory_test, ReportingElementsShareTheGivenLogger)
{
    test::Journal journal;
    auto supervision = std::make_shared<test::Fake_supervision>(journal, nullptr);
    const std::shared_ptr<Stats_logger_if> logger = factory.create_stats_logger();
    ASSERT_NE(dynamic_cast<Stats_logger*>(logger.get()), nullptr);
    const std::unique_ptr<Periodic_stats_if> periodic = factory.create_periodic_stats(supervision, logger);
    const std::unique_ptr<Non_periodic_stats_if> shutdown = factory.create_non_periodic_stats(supervision, logger);

    EXPECT_NE(dynamic_cast<Periodic_stats*>(periodic.get()), nullptr);
    EXPECT_NE(dynamic_cast<Non_periodic_stats*>(shutdown.get()), nullptr);
    EXPECT_EQ(logger.use_count(), 3);
    EXPECT_EQ(supervision.use_count(), 3);
}

TEST_F(Stats_service_elems_factory_test, ScidConverterReadsTheGivenMappingFile)
{
    char path[] = "/tmp/flashtally_factory_mapping_XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    close(descriptor);
    std::ofstream(path) << R"({"mappings": [{"app_name": "navigation", "scid": 4711}]})";

    const std::unique_ptr<Application_scid_converter_if> converter = factory.create_application_scid_converter(path);
    std::remove(path);
    ASSERT_NE(dynamic_cast<Application_scid_converter*>(converter.get()), nullptr);
    EXPECT_EQ(converter->get_scid("navigation"), 4711U);
}

TEST_F(Stats_service_elems_factory_test, StateReporterIsTheExecutionManagementReporter)
{
    const std::unique_ptr<Application_state_reporter_if> reporter = factory.create_application_state_reporter();
    EXPECT_NE(dynamic_cast<Application_state_reporter*>(reporter.get()), nullptr);
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
