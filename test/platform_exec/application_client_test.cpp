#include "platform/exec/application_client.hpp"
#include "test/platform_exec/notify_socket.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using ara::exec::ApplicationClient;
using ara::exec::ApplicationState;
using flashtally::test::Notify_socket;
using flashtally::test::Scoped_environment;

struct State_case {
    ApplicationState state;
    const char* notification;
};

TEST(Application_client, each_state_sends_its_notification_and_reports_success)
{
    const std::vector<State_case> cases{{ApplicationState::kRunning, "READY=1"},
                                        {ApplicationState::kTerminating, "STOPPING=1"}};
    for (const auto& test_case : cases) {
        Notify_socket service_manager;
        ASSERT_TRUE(service_manager.ready());
        const ApplicationClient client;
        EXPECT_EQ(client.ReportApplicationState(test_case.state), ApplicationClient::kSuccess);
        EXPECT_EQ(service_manager.receive(), std::string(test_case.notification));
    }
}

TEST(Application_client, outside_a_service_manager_a_report_succeeds)
{
    const Scoped_environment no_service_manager("NOTIFY_SOCKET", nullptr);
    const ApplicationClient client;
    EXPECT_EQ(client.ReportApplicationState(ApplicationState::kRunning), ApplicationClient::kSuccess);
    EXPECT_EQ(client.ReportApplicationState(ApplicationState::kTerminating), ApplicationClient::kSuccess);
}

TEST(Application_client, a_report_that_cannot_be_sent_fails)
{
    Notify_socket service_manager;
    ASSERT_TRUE(service_manager.ready());
    service_manager.close_socket();
    const ApplicationClient client;
    EXPECT_EQ(client.ReportApplicationState(ApplicationState::kRunning), ApplicationClient::kFailed);
}

TEST(Application_client, an_unknown_state_is_refused_without_sending)
{
    Notify_socket service_manager;
    ASSERT_TRUE(service_manager.ready());
    const ApplicationClient client;
    EXPECT_EQ(client.ReportApplicationState(static_cast<ApplicationState>(7)), ApplicationClient::kFailed);
    EXPECT_FALSE(service_manager.receive(std::chrono::milliseconds(100)).has_value());
}

TEST(Application_client, a_status_text_goes_out_on_one_line)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Waiting for the statistics service, instance 1", "STATUS=Waiting for the statistics service, instance 1"},
        {"first\nsecond", "STATUS=first second"},
        {"", "STATUS="}};
    for (const auto& [text, notification] : cases) {
        Notify_socket service_manager;
        ASSERT_TRUE(service_manager.ready());
        const ApplicationClient client;
        EXPECT_EQ(client.ReportStatus(text), ApplicationClient::kSuccess);
        EXPECT_EQ(service_manager.receive(), notification);
    }
}

}  // namespace
