#include "doip/did_reader.hpp"
#include "doip/did_table.hpp"
#include "test/binding_skeleton/hex_bytes.hpp"
#include "test/support/fake_remote_instance.hpp"
#include "test/support/fake_runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using flashtally::doip::Did_answer;
using flashtally::doip::Did_reader;
using flashtally::testing::Fake_remote_instance;
using flashtally::testing::Fake_runtime_scope;
using flashtally::testing::hex_bytes;
using flashtally::testing::hex_text;
using Clock = std::chrono::steady_clock;

class Did_reader_test : public ::testing::Test {
protected:
    void offer(std::uint16_t did)
    {
        for (const auto& entry : flashtally::doip::default_did_table("1")) {
            if (entry.did == did) {
                runtime.runtime().add_instance(zel::com::runtime::Service_handle(
                    zel::com::runtime::Service_id(entry.service_id), zel::com::runtime::Instance_id("1"), remote));
            }
        }
    }

    // Reads the DID, lets the test's remote answer with the code and payload, and returns the answer.
    Did_answer read_answered(std::uint16_t did, std::uint8_t code, const std::string& payload)
    {
        bool answered = false;
        Did_answer answer;
        const std::size_t index = remote->request_count();
        reader.read(did, Clock::now() + std::chrono::seconds(5), [&](Did_answer given) {
            answer = std::move(given);
            answered = true;
        });
        // A known instance is asked at once.
        EXPECT_EQ(remote->request_count(), index + 1);
        EXPECT_EQ(remote->request(index).method_id, 1);
        EXPECT_EQ(hex_text(*remote->request(index).payload), "00 00 00 00");
        remote->answer(index, code, hex_bytes(payload));
        while (!answered && io.run_one_for(std::chrono::seconds(5)) != 0U) {
        }
        EXPECT_TRUE(answered);
        return answer;
    }

    Fake_runtime_scope runtime;
    std::shared_ptr<Fake_remote_instance> remote = std::make_shared<Fake_remote_instance>();
    asio::io_context io;
    // Keeps run_one_for waiting for the next handler instead of ending when nothing is queued.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    Did_reader reader{io, flashtally::doip::default_did_table("1")};
};

TEST_F(Did_reader_test, turns_the_read_answers_into_data_records)
{
    offer(0x17F0);
    offer(0x17F2);
    const auto flash_tally = read_answered(0x17F0, 0,
                                           "00 00 00 01 01 00 00 00 20 00 00 00 00 00 00 00 05 00 00 00 00 00 00 03 e8 "
                                           "00 00 00 00 00 00 01 2c 00 00 00 00 00 00 00 14");
    EXPECT_EQ(flash_tally.negative_response_code, 0);
    EXPECT_EQ(hex_text(flash_tally.data_record),
              "01 00 00 00 00 00 00 00 05 00 00 00 00 00 00 03 e8 00 00 00 00 00 00 01 2c 00 00 00 00 00 00 00 14");
    const auto budget = read_answered(0x17F2, 0, "01");
    EXPECT_EQ(budget.negative_response_code, 0);
    EXPECT_EQ(hex_text(budget.data_record), "01");
}

// DID 0x17F4 is served when the table names it; its 19-byte record goes to the tester as it is.
class Device_wear_did_test : public Did_reader_test {
protected:
    static flashtally::doip::Did_table with_device_wear()
    {
        auto table = flashtally::doip::default_did_table("1");
        table.push_back({0x17F4, "quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear", "1"});
        return table;
    }

    Did_answer read_device_wear(std::uint8_t code, const std::string& payload)
    {
        runtime.runtime().add_instance(zel::com::runtime::Service_handle(
            zel::com::runtime::Service_id("quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear"),
            zel::com::runtime::Instance_id("1"), remote));
        bool answered = false;
        Did_answer answer;
        wear_reader.read(0x17F4, Clock::now() + std::chrono::seconds(5), [&](Did_answer given) {
            answer = std::move(given);
            answered = true;
        });
        EXPECT_EQ(remote->request_count(), 1U);
        remote->answer(0, code, hex_bytes(payload));
        while (!answered && io.run_one_for(std::chrono::seconds(5)) != 0U) {
        }
        EXPECT_TRUE(answered);
        return answer;
    }

    Did_reader wear_reader{io, with_device_wear()};
};

TEST_F(Device_wear_did_test, passes_the_record_on_unchanged)
{
    const auto answer = read_device_wear(0, "09 02 01 00 00 00 00 00 ad ba 71 ff ff ff ff ff ff ff ff");
    EXPECT_EQ(answer.negative_response_code, 0);
    EXPECT_EQ(hex_text(answer.data_record), "09 02 01 00 00 00 00 00 ad ba 71 ff ff ff ff ff ff ff ff");
}

TEST_F(Device_wear_did_test, an_answer_of_another_length_is_conditions_not_correct)
{
    EXPECT_EQ(read_device_wear(0, "09 02 01 00 00 00 00 00 ad ba 71 ff ff ff ff ff ff ff").negative_response_code,
              0x22);
}

TEST_F(Device_wear_did_test, its_service_failure_is_passed_through)
{
    EXPECT_EQ(read_device_wear(2, "00 00 00 01 11").negative_response_code, 0x11);
}

struct Failure_case {
    const char* name;
    std::uint8_t code;
    const char* payload;
    std::uint8_t negative_response_code;
};

class Did_read_failures : public Did_reader_test, public ::testing::WithParamInterface<Failure_case> {};

TEST_P(Did_read_failures, become_negative_response_codes)
{
    offer(0x17F2);
    EXPECT_EQ(read_answered(0x17F2, GetParam().code, GetParam().payload).negative_response_code,
              GetParam().negative_response_code);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Did_read_failures,
    ::testing::Values(Failure_case{"service_failed_passed_through", 2, "00 00 00 01 11", 0x11},
                      Failure_case{"other_response_code_passed_through", 2, "00 00 00 01 22", 0x22},
                      Failure_case{"response_pending_is_no_final_code", 2, "00 00 00 01 78", 0x22},
                      Failure_case{"positive_code_in_an_error_is_no_failure_code", 2, "00 00 00 01 00", 0x22},
                      Failure_case{"malformed_error_payload", 2, "00 00 00", 0x22},
                      Failure_case{"no_answer_in_time", 0x86, "", 0x22},
                      Failure_case{"connection_lost", 0xFF, "", 0x22},
                      Failure_case{"refused", 0x81, "", 0x22},
                      Failure_case{"malformed_answer", 0, "", 0x22}),
    [](const ::testing::TestParamInfo<Failure_case>& info) { return std::string(info.param.name); });

TEST_F(Did_reader_test, answers_conditions_not_correct_when_no_instance_appears_by_the_deadline)
{
    bool answered = false;
    Did_answer answer;
    const auto start = Clock::now();
    reader.read(0x17F2, start + std::chrono::milliseconds(100), [&](Did_answer given) {
        answer = std::move(given);
        answered = true;
    });
    while (!answered && io.run_one_for(std::chrono::seconds(5)) != 0U) {
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.negative_response_code, 0x22);
    EXPECT_GE(runtime.runtime().find_calls(), 2U) << "searched more than once while waiting";
}

// An instance the runtime refuses to look up costs the tester a negative answer, not the gateway its I/O thread.
TEST(Did_reader_refused, answers_conditions_not_correct_when_the_runtime_refuses_the_instance)
{
    Fake_runtime_scope runtime;
    runtime.runtime().reject_instance("7");
    asio::io_context io;
    Did_reader reader{io, flashtally::doip::default_did_table("7")};
    reader.look_up_services();

    bool answered = false;
    Did_answer answer;
    reader.read(0x17F0, Clock::now() + std::chrono::seconds(5), [&](Did_answer given) {
        answer = std::move(given);
        answered = true;
    });

    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.negative_response_code, 0x22);
}

TEST_F(Did_reader_test, finds_an_instance_that_appears_while_it_searches)
{
    bool answered = false;
    Did_answer answer;
    reader.read(0x17F2, Clock::now() + std::chrono::seconds(5), [&](Did_answer given) {
        answer = std::move(given);
        answered = true;
    });
    io.run_for(std::chrono::milliseconds(50));
    offer(0x17F2);
    while (remote->request_count() == 0 && io.run_one_for(std::chrono::seconds(5)) != 0U) {
    }
    ASSERT_EQ(remote->request_count(), 1U);
    remote->answer(0, 0, {0x00});
    while (!answered && io.run_one_for(std::chrono::seconds(5)) != 0U) {
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(hex_text(answer.data_record), "00");
}

TEST_F(Did_reader_test, searches_again_when_the_instance_becomes_unreachable)
{
    offer(0x17F2);
    read_answered(0x17F2, 0, "01");
    remote->set_connection_state(0);
    auto second = std::make_shared<Fake_remote_instance>();
    runtime.runtime().clear_instances();
    runtime.runtime().add_instance(zel::com::runtime::Service_handle(
        zel::com::runtime::Service_id("quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance"),
        zel::com::runtime::Instance_id("1"), second));
    remote = second;
    EXPECT_EQ(hex_text(read_answered(0x17F2, 0, "00").data_record), "00");
}

TEST_F(Did_reader_test, drops_replies_that_come_after_it_is_gone)
{
    offer(0x17F2);
    bool answered = false;
    {
        asio::io_context own_io;
        auto short_lived = std::make_unique<Did_reader>(own_io, flashtally::doip::default_did_table("1"));
        short_lived->read(0x17F2, Clock::now() + std::chrono::seconds(5), [&](Did_answer) { answered = true; });
        ASSERT_TRUE(remote->wait_for_requests(1, std::chrono::seconds(1)));
        short_lived.reset();
        remote->answer(0, 0, {0x01});
        own_io.run_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(answered);
}

}  // namespace
