#include "app/application_state_reporter.hpp"
#include "platform/log/log_capture.hpp"
#include "test/platform_exec/notify_socket.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using ara::log::Log_piece;
using ara::log::LogLevel;
using flashtally::diagnostics::Application_state_reporter;
using flashtally::test::Notify_socket;
using flashtally::test::Scoped_environment;

struct Report_case {
    const char* name;
    std::function<void(Application_state_reporter&)> report;
    const char* notification;
    std::uint8_t state;
};

const std::vector<Report_case> report_cases{
    {"running", [](Application_state_reporter& reporter) { reporter.report_running(); }, "READY=1", 0},
    {"terminating", [](Application_state_reporter& reporter) { reporter.report_terminating(); }, "STOPPING=1", 1},
};

TEST(Application_state_reporter, an_accepted_report_reaches_the_service_manager_and_is_logged_at_debug)
{
    for (const auto& test_case : report_cases) {
        Notify_socket service_manager;
        ASSERT_TRUE(service_manager.ready());
        ara::log::Log_capture capture;
        Application_state_reporter reporter;
        test_case.report(reporter);

        EXPECT_EQ(service_manager.receive(), std::string(test_case.notification)) << test_case.name;
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1U) << test_case.name;
        EXPECT_EQ(records[0].level, LogLevel::kDebug);
        const std::vector<Log_piece> expected{std::string("Application state:"), test_case.state,
                                              std::string("reported with success")};
        EXPECT_EQ(records[0].pieces, expected) << test_case.name;
    }
}

TEST(Application_state_reporter, a_refused_report_is_logged_as_a_warning_and_does_not_throw)
{
    for (const auto& test_case : report_cases) {
        Notify_socket service_manager;
        ASSERT_TRUE(service_manager.ready());
        service_manager.close_socket();
        ara::log::Log_capture capture;
        Application_state_reporter reporter;
        EXPECT_NO_THROW(test_case.report(reporter));

        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1U) << test_case.name;
        EXPECT_EQ(records[0].level, LogLevel::kWarn);
        const std::vector<Log_piece> expected{std::string("Application state:"), test_case.state,
                                              std::string("reported with failure")};
        EXPECT_EQ(records[0].pieces, expected) << test_case.name;
    }
}

TEST(Application_state_reporter, outside_a_service_manager_the_report_counts_as_accepted)
{
    const Scoped_environment no_service_manager("NOTIFY_SOCKET", nullptr);
    ara::log::Log_capture capture;
    Application_state_reporter reporter;
    reporter.report_running();
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].text(), "Application state: 0 reported with success");
}

}  // namespace
