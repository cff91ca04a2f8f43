#include "app/run_service.hpp"
#include "app/stats_service.hpp"
#include "platform/log/log_capture.hpp"
#include "reporting/alive_supervision_if.hpp"
#include "reporting/interrupt_policy.hpp"
#include "reporting/retry_policy.hpp"
#include "reporting/supervision_policy.hpp"
#include "reporting/time_wrapper_if.hpp"
#include "test/app_frame/element_mocks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

using flashtally::diagnostics::Stats_service;
using flashtally::test::Mock_application_state_reporter;
using flashtally::test::Mock_non_periodic_stats;
using flashtally::test::Mock_periodic_stats;
using flashtally::test::Mock_proxy_initializer;
using flashtally::test::Mock_retry_policy;
using flashtally::test::Mock_stats_skeleton;
using testing::InSequence;
using testing::Invoke;
using testing::Return;
using testing::StrictMock;

// The service's elements, kept reachable after the service took them over.
class Stats_service_test : public testing::Test {
protected:
    Stats_service_test()
        : proxy_initializer_(std::make_shared<StrictMock<Mock_proxy_initializer>>()),
          periodic_stats_(new StrictMock<Mock_periodic_stats>()),
          non_periodic_stats_(new StrictMock<Mock_non_periodic_stats>()),
          retry_policy_(new StrictMock<Mock_retry_policy>()),
          stats_skeleton_(new StrictMock<Mock_stats_skeleton>()),
          application_state_reporter_(new StrictMock<Mock_application_state_reporter>())
    {
    }

    std::unique_ptr<Stats_service> make_service(std::unique_ptr<flashtally::diagnostics::Retry_policy_if> retry)
    {
        auto service = std::make_unique<Stats_service>(
            proxy_initializer_, std::unique_ptr<Mock_periodic_stats>(periodic_stats_),
            std::unique_ptr<Mock_non_periodic_stats>(non_periodic_stats_), std::move(retry),
            std::unique_ptr<Mock_stats_skeleton>(stats_skeleton_),
            std::unique_ptr<Mock_application_state_reporter>(application_state_reporter_));
        // The service holds the only share from now on.
        proxy_ = proxy_initializer_.get();
        proxy_initializer_.reset();
        return service;
    }
    std::unique_ptr<Stats_service> make_service()
    {
        return make_service(std::unique_ptr<Mock_retry_policy>(retry_policy_));
    }

    // Withdrawal first, then the elements in reverse order of the members.
    void expect_destruction(bool with_retry_mock = true)
    {
        EXPECT_CALL(*stats_skeleton_, stop_offer_services());
        EXPECT_CALL(*application_state_reporter_, destroyed());
        EXPECT_CALL(*stats_skeleton_, destroyed());
        if (with_retry_mock) {
            EXPECT_CALL(*retry_policy_, destroyed());
        }
        EXPECT_CALL(*non_periodic_stats_, destroyed());
        EXPECT_CALL(*periodic_stats_, destroyed());
        EXPECT_CALL(*proxy_, destroyed());
    }

    std::shared_ptr<StrictMock<Mock_proxy_initializer>> proxy_initializer_;
    StrictMock<Mock_proxy_initializer>* proxy_{nullptr};
    StrictMock<Mock_periodic_stats>* periodic_stats_;
    StrictMock<Mock_non_periodic_stats>* non_periodic_stats_;
    StrictMock<Mock_retry_policy>* retry_policy_;
    StrictMock<Mock_stats_skeleton>* stats_skeleton_;
    StrictMock<Mock_application_state_reporter>* application_state_reporter_;
};

TEST_F(Stats_service_test, runs_its_elements_in_lifecycle_order_and_releases_them_in_reverse)
{
    auto service = make_service();
    ara::log::Log_capture capture;
    {
        InSequence in_order;
        EXPECT_CALL(*proxy_, init_proxy());
        EXPECT_CALL(*stats_skeleton_, offer_services());
        EXPECT_CALL(*application_state_reporter_, report_running());
        EXPECT_CALL(*retry_policy_, retry()).WillOnce(Return(true));
        EXPECT_CALL(*periodic_stats_, log_stats());
        EXPECT_CALL(*retry_policy_, retry()).WillOnce(Return(true));
        EXPECT_CALL(*periodic_stats_, log_stats());
        EXPECT_CALL(*retry_policy_, retry()).WillOnce(Return(false));
        EXPECT_CALL(*non_periodic_stats_, on_shutdown()).WillOnce(Invoke([&capture] {
            const auto records = capture.records();
            ASSERT_EQ(records.size(), 1U);
            EXPECT_EQ(records[0].level, ara::log::LogLevel::kDebug);
            EXPECT_EQ(records[0].text(), "Shutdown will proceed");
        }));
        EXPECT_CALL(*application_state_reporter_, report_terminating());
        expect_destruction();
    }
    flashtally::diagnostics::run_service(*service);
    service.reset();
}

TEST_F(Stats_service_test, the_shared_proxy_initialiser_outlives_the_service_while_shared)
{
    auto keeper = proxy_initializer_;
    auto service = make_service();
    {
        InSequence in_order;
        EXPECT_CALL(*stats_skeleton_, stop_offer_services());
        EXPECT_CALL(*application_state_reporter_, destroyed());
        EXPECT_CALL(*stats_skeleton_, destroyed());
        EXPECT_CALL(*retry_policy_, destroyed());
        EXPECT_CALL(*non_periodic_stats_, destroyed());
        EXPECT_CALL(*periodic_stats_, destroyed());
    }
    service.reset();
    testing::Mock::VerifyAndClearExpectations(proxy_);
    EXPECT_CALL(*proxy_, destroyed());
    keeper.reset();
}

TEST_F(Stats_service_test, a_failed_shutdown_log_skips_terminating_and_still_withdraws_the_services)
{
    auto service = make_service();
    {
        InSequence in_order;
        EXPECT_CALL(*proxy_, init_proxy());
        EXPECT_CALL(*stats_skeleton_, offer_services());
        EXPECT_CALL(*application_state_reporter_, report_running());
        EXPECT_CALL(*retry_policy_, retry()).WillOnce(Return(false));
        EXPECT_CALL(*non_periodic_stats_, on_shutdown()).WillOnce(Invoke([] {
            throw std::runtime_error("statistics unavailable");
        }));
        expect_destruction();
    }
    EXPECT_CALL(*application_state_reporter_, report_terminating()).Times(0);
    EXPECT_THROW(flashtally::diagnostics::run_service(*service), std::runtime_error);
    service.reset();
}

TEST_F(Stats_service_test, an_exception_out_of_run_skips_shutdown_and_still_withdraws_the_services)
{
    auto service = make_service();
    {
        InSequence in_order;
        EXPECT_CALL(*proxy_, init_proxy());
        EXPECT_CALL(*stats_skeleton_, offer_services());
        EXPECT_CALL(*application_state_reporter_, report_running());
        EXPECT_CALL(*retry_policy_, retry()).WillOnce(Return(true));
        EXPECT_CALL(*periodic_stats_, log_stats()).WillOnce(Invoke([] { throw std::logic_error("broken"); }));
        expect_destruction();
    }
    EXPECT_CALL(*non_periodic_stats_, on_shutdown()).Times(0);
    EXPECT_CALL(*application_state_reporter_, report_terminating()).Times(0);
    ara::log::Log_capture capture;
    EXPECT_THROW(flashtally::diagnostics::run_service(*service), std::logic_error);
    EXPECT_TRUE(capture.records().empty()) << "no shutdown message without shutdown";
    service.reset();
}

TEST_F(Stats_service_test, a_failed_search_offers_nothing_and_reports_no_state)
{
    auto service = make_service();
    {
        InSequence in_order;
        EXPECT_CALL(*proxy_, init_proxy()).WillOnce(Invoke([] { throw std::runtime_error("no runtime"); }));
        expect_destruction();
    }
    EXPECT_THROW(flashtally::diagnostics::run_service(*service), std::runtime_error);
    service.reset();
}

class Mock_time_wrapper : public flashtally::diagnostics::Time_wrapper_if {
public:
    MOCK_METHOD(std::time_t, get_current_time, (), (const, override));
    MOCK_METHOD(std::chrono::seconds, sleep, (std::chrono::seconds), (const, override));
};

class Mock_alive_supervision : public flashtally::diagnostics::Alive_supervision_if {
public:
    MOCK_METHOD(void, checkpoint_reached, (), (override));
};

TEST_F(Stats_service_test, a_stop_before_the_first_retry_goes_straight_to_shutdown_without_sleeping)
{
    using flashtally::diagnostics::Interrupt_policy;
    using flashtally::diagnostics::Retry_policy;
    using flashtally::diagnostics::Supervision_policy;
    std::atomic<bool> stop{false};
    auto time = std::make_unique<StrictMock<Mock_time_wrapper>>();
    auto alive = std::make_unique<StrictMock<Mock_alive_supervision>>();
    auto policy = std::make_unique<Retry_policy<Interrupt_policy, Supervision_policy>>(
        Interrupt_policy(stop), Supervision_policy(std::move(alive)), 15, std::move(time));
    EXPECT_CALL(*retry_policy_, destroyed());
    delete retry_policy_;
    retry_policy_ = nullptr;
    auto service = make_service(std::move(policy));
    {
        InSequence in_order;
        // The signal arrives while the statistics service is being found.
        EXPECT_CALL(*proxy_, init_proxy()).WillOnce(Invoke([&stop] { stop = true; }));
        EXPECT_CALL(*stats_skeleton_, offer_services());
        EXPECT_CALL(*application_state_reporter_, report_running());
        EXPECT_CALL(*non_periodic_stats_, on_shutdown());
        EXPECT_CALL(*application_state_reporter_, report_terminating());
        expect_destruction(false);
    }
    flashtally::diagnostics::run_service(*service);
    service.reset();
}

}  // namespace
