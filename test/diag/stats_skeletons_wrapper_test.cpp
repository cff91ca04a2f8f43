#include "diag/stats_skeletons_wrapper.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/log/log_capture.hpp"
#include "test/binding_skeleton/hex_bytes.hpp"
#include "test/binding_skeleton/reply_recorder.hpp"
#include "test/diag/diag_mocks.hpp"
#include "test/support/fake_runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using flashtally::diagnostics::Stat_record;
using flashtally::diagnostics::Stats_skeletons_wrapper;
using flashtally::testing::hex_bytes;
using flashtally::testing::hex_text;
using flashtally::testing::record_of;
using flashtally::testing::Reply_recorder;
using flashtally::testing::shared_bytes;
using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::Throw;

const std::string flash_tally_id = "quon::services::diag::d_17f0::DataIdentifier_FlashTally";
const std::string budget_id = "quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance";

// A runtime that refuses to offer one service, in front of the shared fake.
class Refusing_runtime final : public tov::com::runtime::Runtime_if {
public:
    Refusing_runtime(std::shared_ptr<flashtally::testing::Fake_runtime> runtime, std::string refused)
        : runtime_(std::move(runtime)), refused_(std::move(refused))
    {
    }
    tov::com::runtime::Service_finder_if& service_finder() override { return runtime_->service_finder(); }
    tov::com::runtime::Thread_pool_factory& thread_pool_factory() override { return runtime_->thread_pool_factory(); }
    void check_provided(const zel::com::runtime::Service_id& service,
                        const zel::com::runtime::Instance_id& instance) override
    {
        runtime_->check_provided(service, instance);
    }
    void start_offer(tov::com::cpp_binding::skeleton::Pport& port) override
    {
        if (port.service_id().to_string() == refused_) {
            throw std::runtime_error("port cannot be offered");
        }
        runtime_->start_offer(port);
    }
    void stop_offer(tov::com::cpp_binding::skeleton::Pport& port) override { runtime_->stop_offer(port); }

private:
    std::shared_ptr<flashtally::testing::Fake_runtime> runtime_;
    std::string refused_;
};

class Wrapper_test : public ::testing::Test {
protected:
    std::vector<std::string> incident_ids() const
    {
        std::vector<std::string> ids;
        for (const auto& record : capture.records("COM")) {
            const std::string text = record.text();
            const auto start = text.find("\"1_id\":\"");
            if (start != std::string::npos) {
                const auto name_start = start + 8;
                ids.push_back(text.substr(name_start, text.find('"', name_start) - name_start));
            }
        }
        return ids;
    }

    std::shared_ptr<NiceMock<flashtally::testing::Mock_supervision>> supervision =
        std::make_shared<NiceMock<flashtally::testing::Mock_supervision>>();
    std::shared_ptr<NiceMock<flashtally::testing::Mock_stats_logger>> logger =
        std::make_shared<NiceMock<flashtally::testing::Mock_stats_logger>>();
    std::shared_ptr<NiceMock<flashtally::testing::Mock_scid_converter>> converter =
        std::make_shared<NiceMock<flashtally::testing::Mock_scid_converter>>();
    ara::log::Log_capture capture;
};

TEST_F(Wrapper_test, offers_and_withdraws_0x17f0_first_under_one_instance)
{
    flashtally::testing::Fake_runtime_scope scope;
    Stats_skeletons_wrapper wrapper(supervision, logger, converter, "12");
    EXPECT_TRUE(scope.runtime().events().empty()) << "nothing is offered by construction";
    EXPECT_EQ(scope.runtime().offered_port(flash_tally_id, "12"), nullptr);

    wrapper.offer_services();
    EXPECT_NE(scope.runtime().offered_port(flash_tally_id, "12"), nullptr);
    EXPECT_NE(scope.runtime().offered_port(budget_id, "12"), nullptr);
    wrapper.stop_offer_services();

    EXPECT_EQ(scope.runtime().events(),
              (std::vector<std::string>{"offer " + flash_tally_id + " 12", "offer " + budget_id + " 12",
                                        "stop " + flash_tally_id + " 12", "stop " + budget_id + " 12"}));
    EXPECT_EQ(scope.runtime().offered_port(flash_tally_id, "12"), nullptr);
    EXPECT_EQ(incident_ids(),
              (std::vector<std::string>{"Service_skeleton_constructed", "Service_skeleton_constructed", "Offer_service",
                                        "Offer_service", "Stop_offer_service", "Stop_offer_service"}));
    const auto records = capture.records("COM");
    EXPECT_NE(records[2].text().find(flash_tally_id), std::string::npos);
    EXPECT_NE(records[3].text().find(budget_id), std::string::npos);
    EXPECT_NE(records[3].text().find(R"("3_instance_id":{"1_id":"Instance_id","2_string":"12"})"), std::string::npos);
    EXPECT_EQ(records[2].level, ara::log::LogLevel::kInfo);
}

TEST_F(Wrapper_test, failing_0x17f0_offer_reaches_the_caller_and_leaves_0x17f2_unoffered)
{
    auto fake = std::make_shared<flashtally::testing::Fake_runtime>();
    tov::com::runtime::Component_singleton component(std::make_shared<Refusing_runtime>(fake, flash_tally_id));
    Stats_skeletons_wrapper wrapper(supervision, logger, converter, "12");

    EXPECT_THROW(wrapper.offer_services(), std::runtime_error);

    EXPECT_TRUE(fake->events().empty());
}

TEST_F(Wrapper_test, instance_the_runtime_cannot_provide_fails_construction_with_its_incident)
{
    flashtally::testing::Fake_runtime_scope scope;
    scope.runtime().reject_instance("99");

    EXPECT_THROW(Stats_skeletons_wrapper(supervision, logger, converter, "99"), tov::com::Invalid_argument_exception);

    const auto records = capture.records("COM");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, ara::log::LogLevel::kFatal);
    EXPECT_EQ(records[0].text(), R"({"1_incident":{"1_id":"Service_instantiation_error",)"
                                 R"("2_instance_id":{"1_id":"Instance_id","2_string":"99"}},)"
                                 R"("2_data":{"1_string":"instance 99 of )" +
                                     flash_tally_id + R"( cannot be provided"}})");
}

// Both services answer through the runtime while offered, and not after.
TEST_F(Wrapper_test, offered_services_answer_their_reads_and_cancels)
{
    flashtally::testing::Fake_runtime_scope scope;
    EXPECT_CALL(*supervision, get_stats())
        .WillRepeatedly(Return(std::vector<Stat_record>{record_of("navigation", 1000, 300, 20), record_of("x", 5, 6)}));
    EXPECT_CALL(*converter, get_scid("navigation")).WillRepeatedly(Return(5));
    EXPECT_CALL(*converter, get_scid("x")).WillRepeatedly(Return(0));
    Stats_skeletons_wrapper wrapper(supervision, logger, converter, "1");
    wrapper.offer_services();

    Reply_recorder flash_tally;
    Reply_recorder budget;
    const auto empty_map = shared_bytes(hex_bytes("00 00 00 00"));
    auto* flash_tally_port = scope.runtime().offered_port(flash_tally_id, "1");
    auto* budget_port = scope.runtime().offered_port(budget_id, "1");
    ASSERT_NE(flash_tally_port, nullptr);
    ASSERT_NE(budget_port, nullptr);
    flash_tally_port->handle_request(1, 1, flash_tally.function(), empty_map);
    flash_tally_port->handle_request(0, 2, flash_tally.function(), empty_map);
    budget_port->handle_request(1, 3, budget.function(), empty_map);
    budget_port->handle_request(0, 4, budget.function(), empty_map);
    ASSERT_TRUE(flash_tally.wait_for(2));
    ASSERT_TRUE(budget.wait_for(2));

    std::map<std::uint8_t, std::string> answers;
    for (const auto& reply : flash_tally.replies()) {
        EXPECT_EQ(reply.code, 0U);
        EXPECT_NE(reply.thread, std::this_thread::get_id()) << "calls run on the runtime's pool";
        answers[reply.payload.empty() ? 0 : 1] = hex_text(reply.payload);
    }
    EXPECT_EQ(answers[1],
              "00 00 00 01 02 00 00 00 40 00 00 00 00 00 00 00 05 00 00 00 00 00 00 03 e8 00 00 00 00 00 "
              "00 01 2c 00 00 00 00 00 00 00 14 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 "
              "00 00 00 00 06 00 00 00 00 00 00 00 00");
    EXPECT_EQ(answers[0], "");
    std::vector<std::string> budget_answers;
    for (const auto& reply : budget.replies()) {
        EXPECT_EQ(reply.code, 0U);
        budget_answers.push_back(hex_text(reply.payload));
    }
    std::sort(budget_answers.begin(), budget_answers.end());
    EXPECT_EQ(budget_answers, (std::vector<std::string>{"", "01"}));

    wrapper.stop_offer_services();
    EXPECT_EQ(scope.runtime().offered_port(flash_tally_id, "1"), nullptr);
}

TEST_F(Wrapper_test, failing_supervision_is_answered_with_code_2_and_0x11_by_both_services)
{
    flashtally::testing::Fake_runtime_scope scope;
    EXPECT_CALL(*supervision, get_stats()).WillRepeatedly(Throw(std::runtime_error("down")));
    Stats_skeletons_wrapper wrapper(supervision, logger, converter, "1");
    wrapper.offer_services();

    Reply_recorder replies;
    scope.runtime()
        .offered_port(flash_tally_id, "1")
        ->handle_request(1, 1, replies.function(), shared_bytes(hex_bytes("00 00 00 00")));
    scope.runtime()
        .offered_port(budget_id, "1")
        ->handle_request(1, 2, replies.function(), shared_bytes(hex_bytes("00 00 00 00")));
    ASSERT_TRUE(replies.wait_for(2));
    for (const auto& reply : replies.replies()) {
        EXPECT_EQ(reply.code, 2U);
        EXPECT_EQ(hex_text(reply.payload), "00 00 00 01 11");
    }
    wrapper.stop_offer_services();
}

// An owner that destroys the services without withdrawing them first still lets a running call end.
TEST_F(Wrapper_test, destruction_waits_for_a_running_call)
{
    flashtally::testing::Fake_runtime_scope scope;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    EXPECT_CALL(*supervision, get_stats()).WillOnce([&] {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        return std::vector<Stat_record>{record_of("a", 1, 2)};
    });
    auto wrapper = std::make_unique<Stats_skeletons_wrapper>(supervision, logger, converter, "1");
    wrapper->offer_services();
    Reply_recorder replies;
    scope.runtime()
        .offered_port(budget_id, "1")
        ->handle_request(1, 1, replies.function(), shared_bytes(hex_bytes("00 00 00 00")));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }

    std::thread destroyer([&] { wrapper.reset(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    destroyer.join();

    const auto answered = replies.replies();
    ASSERT_EQ(answered.size(), 1U) << "the call ended before its skeleton was gone";
    EXPECT_EQ(hex_text(answered[0].payload), "01");
}

// Many callers at once on both services: every call is answered exactly once.
TEST_F(Wrapper_test, concurrent_calls_are_all_answered_once)
{
    flashtally::testing::Fake_runtime_scope scope(4);
    EXPECT_CALL(*supervision, get_stats()).WillRepeatedly(Return(std::vector<Stat_record>{record_of("a", 1, 2)}));
    EXPECT_CALL(*converter, get_scid(_)).WillRepeatedly(Return(7));
    Stats_skeletons_wrapper wrapper(supervision, logger, converter, "1");
    wrapper.offer_services();
    const std::array<tov::com::cpp_binding::skeleton::Pport*, 2> ports{
        scope.runtime().offered_port(flash_tally_id, "1"), scope.runtime().offered_port(budget_id, "1")};
    constexpr int callers = 8;
    constexpr int calls_per_caller = 100;
    Reply_recorder replies;
    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller) {
        threads.emplace_back([&, caller] {
            for (int call = 0; call < calls_per_caller; ++call) {
                ports[(caller + call) % 2]->handle_request(static_cast<std::uint16_t>(call % 2),
                                                           static_cast<std::uint16_t>(caller * 1000 + call),
                                                           replies.function(), shared_bytes(hex_bytes("00 00 00 00")));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(replies.wait_for(callers * calls_per_caller, std::chrono::seconds(20)));
    wrapper.stop_offer_services();
    EXPECT_EQ(replies.replies().size(), static_cast<std::size_t>(callers * calls_per_caller));
    for (const auto& reply : replies.replies()) {
        EXPECT_EQ(reply.code, 0U);
    }
}

}  // namespace
