#include "binding/skeleton/d_17f0/data_identifier_flashtally.hpp"
#include "binding/skeleton/method_impl.hpp"
#include "platform/com/runtime/instance_id.hpp"
#include "platform/com/runtime/service_id.hpp"
#include "platform/com/skeleton/method_dispatcher.hpp"
#include "platform/com/skeleton/method_processor.hpp"
#include "platform/com/skeleton/pport.hpp"
#include "platform/log/log_capture.hpp"
#include "test/binding_skeleton/hex_bytes.hpp"
#include "test/binding_skeleton/reply_recorder.hpp"
#include "test/support/fake_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using flashtally::testing::hex_bytes;
using flashtally::testing::hex_text;
using flashtally::testing::Reply_recorder;
using flashtally::testing::shared_bytes;
using Interface = quon::services::diag::d_17f0::DataIdentifier_FlashTally;
using String_map = std::map<std::string, std::string>;
using Read_impl =
    tov::com::cpp_binding::skeleton::Method_impl<Interface::Read, false, Interface::Read::Output(String_map const&)>;
using Cancel_impl = tov::com::cpp_binding::skeleton::Method_impl<Interface::Cancel, false, void(String_map const&)>;

// Runs each call on the posting thread, so a test sees the whole dispatch of one call.
class Inline_processor final : public tov::com::cpp_binding::skeleton::Method_processor {
public:
    tov::com::cpp_binding::Method_call_processing_mode mode() const override
    {
        return tov::com::cpp_binding::Method_call_processing_mode::parallel;
    }
    void reset() override {}
    void post(const std::function<void()>& task) override { task(); }
};

Interface::Read::Output output_with(std::uint8_t count, std::vector<std::uint8_t> entries)
{
    Interface::Read::Output output;
    output.entry_count = {count};
    output.entries = std::move(entries);
    return output;
}

zel::com::Future<Interface::Read::Output> ready_output(Interface::Read::Output output)
{
    zel::com::Promise<Interface::Read::Output> promise;
    auto future = promise.get_future();
    promise.set_value(std::move(output));
    return future;
}

template <typename T>
zel::com::Future<T> failed_future(std::exception_ptr error)
{
    zel::com::Promise<T> promise;
    auto future = promise.get_future();
    promise.set_exception(error);
    return future;
}

class Method_impl_test : public ::testing::Test {
protected:
    std::vector<ara::log::Log_record> incidents(const std::string& id) const
    {
        std::vector<ara::log::Log_record> found;
        for (const auto& record : capture.records("COM")) {
            if (record.text().find("\"1_id\":\"" + id + "\"") != std::string::npos) {
                found.push_back(record);
            }
        }
        return found;
    }

    flashtally::testing::Fake_runtime_scope runtime;
    tov::com::cpp_binding::skeleton::Pport port{zel::com::runtime::Service_id(Interface::service_id),
                                                zel::com::runtime::Instance_id("7"),
                                                tov::com::connector::Service_interface_description{0x20000}};
    tov::com::cpp_binding::skeleton::Method_dispatcher dispatcher{port, std::make_unique<Inline_processor>()};
    ara::log::Log_capture capture;
    Reply_recorder recorder;
    std::atomic<int> handler_calls{0};
};

TEST_F(Method_impl_test, ready_future_is_answered_on_the_calling_thread_before_the_handler_returns)
{
    const auto entries = hex_bytes("0000000000000005 00000000000003e8 000000000000012c 0000000000000014");
    String_map seen;
    Read_impl read(dispatcher, [&](String_map const& arguments) {
        seen = arguments;
        ++handler_calls;
        return ready_output(output_with(1, entries));
    });

    read.method_call_handler(0x42, recorder.function(),
                             shared_bytes(hex_bytes("00 00 00 0a 00 00 00 01 61 00 00 00 01 62")));

    const auto replies = recorder.replies();
    ASSERT_EQ(replies.size(), 1U) << "answered before method_call_handler returned";
    EXPECT_EQ(replies[0].code, 0U);
    EXPECT_EQ(replies[0].thread, std::this_thread::get_id());
    EXPECT_EQ(hex_text(replies[0].payload), "00 00 00 01 01 00 00 00 20 " + hex_text(entries));
    EXPECT_EQ(seen, (String_map{{"a", "b"}}));

    const auto processed = incidents("Method_call_request_process");
    ASSERT_EQ(processed.size(), 1U);
    EXPECT_EQ(processed[0].level, ara::log::LogLevel::kVerbose);
    EXPECT_NE(processed[0].text().find(R"("4_method_id":1,"5_method_call_id":66)"), std::string::npos);
    EXPECT_NE(processed[0].text().find(R"("2_data":{"1_undefined_type":[{"a":"b"}]})"), std::string::npos);
    const auto sent = incidents("Method_call_response_tx");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].level, ara::log::LogLevel::kDebug);
    EXPECT_NE(sent[0].text().find(R"("6_error_code":0)"), std::string::npos);
    EXPECT_NE(sent[0].text().find(R"("2_data":{"1_generated_type":{"1_array":[1],"2_vector":[0,0,0,0,0,0,0,5,)"),
              std::string::npos);
}

TEST_F(Method_impl_test, future_completed_later_is_answered_on_the_completing_thread)
{
    zel::com::Promise<Interface::Read::Output> promise;
    Read_impl read(dispatcher, [&](String_map const&) { return promise.get_future(); });

    read.method_call_handler(1, recorder.function(), shared_bytes(hex_bytes("00 00 00 00")));
    EXPECT_TRUE(recorder.replies().empty()) << "nothing to answer before the value exists";

    std::thread::id completing_thread;
    std::thread completer([&] {
        completing_thread = std::this_thread::get_id();
        promise.set_value(output_with(0, {}));
    });
    completer.join();

    ASSERT_TRUE(recorder.wait_for(1));
    const auto replies = recorder.replies();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].thread, completing_thread);
    EXPECT_EQ(replies[0].code, 0U);
    EXPECT_EQ(hex_text(replies[0].payload), "00 00 00 01 00 00 00 00 00");
}

TEST_F(Method_impl_test, request_without_reply_function_is_not_processed)
{
    Read_impl read(dispatcher, [&](String_map const&) {
        ++handler_calls;
        return ready_output(output_with(0, {}));
    });

    read.method_call_handler(3, tov::com::cpp_binding::skeleton::Reply_function(),
                             shared_bytes(hex_bytes("00 00 00 00")));

    EXPECT_EQ(handler_calls.load(), 0);
    const auto errors = incidents("Method_call_request_err");
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0].level, ara::log::LogLevel::kError);
    EXPECT_NE(errors[0].text().find(R"("4_method_id":1,"5_error_code":10})"), std::string::npos);
    EXPECT_TRUE(incidents("Method_call_request_process").empty());
}

struct Undecodable_case {
    const char* name;
    const char* payload;
    const char* message;
};

class Undecodable_request : public Method_impl_test, public ::testing::WithParamInterface<Undecodable_case> {};

TEST_P(Undecodable_request, is_answered_empty_with_0x80_without_calling_the_handler)
{
    Read_impl read(dispatcher, [&](String_map const&) {
        ++handler_calls;
        return ready_output(output_with(0, {}));
    });

    read.method_call_handler(9, recorder.function(), shared_bytes(hex_bytes(GetParam().payload)));

    EXPECT_EQ(handler_calls.load(), 0);
    const auto replies = recorder.replies();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].code, 0x80U);
    EXPECT_TRUE(replies[0].payload.empty());
    const auto processed = incidents("Method_call_request_process");
    ASSERT_EQ(processed.size(), 1U);
    EXPECT_NE(processed[0].text().find(std::string(R"("2_data":{"1_string":")") + GetParam().message + "\"}"),
              std::string::npos)
        << processed[0].text();
    EXPECT_TRUE(incidents("Method_call_response_tx").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, Undecodable_request,
    ::testing::Values(Undecodable_case{"length_beyond_payload", "00 00 00 20 00 00",
                                       "Deserialization calculated invalid end position."},
                      Undecodable_case{"short_length_field", "00 00", "Read beyond the end of the data buffer"},
                      Undecodable_case{"empty", "", "Read beyond the end of the data buffer"}),
    [](const ::testing::TestParamInfo<Undecodable_case>& info) { return std::string(info.param.name); });

TEST_F(Method_impl_test, null_payload_is_an_undecodable_request)
{
    Read_impl read(dispatcher, [&](String_map const&) { return ready_output(output_with(0, {})); });
    read.method_call_handler(9, recorder.function(), nullptr);
    ASSERT_EQ(recorder.replies().size(), 1U);
    EXPECT_EQ(recorder.replies()[0].code, 0x80U);
}

TEST_F(Method_impl_test, handler_throwing_a_std_exception_is_answered_empty_with_0x80)
{
    Read_impl read(dispatcher, [&](String_map const&) -> zel::com::Future<Interface::Read::Output> {
        throw std::runtime_error("x");
    });

    read.method_call_handler(5, recorder.function(), shared_bytes(hex_bytes("00 00 00 00")));

    const auto replies = recorder.replies();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].code, 0x80U);
    EXPECT_TRUE(replies[0].payload.empty());
    const auto thrown = incidents("Method_call_request_exception");
    ASSERT_EQ(thrown.size(), 1U);
    EXPECT_EQ(thrown[0].level, ara::log::LogLevel::kFatal);
    const auto processed = incidents("Method_call_request_process");
    ASSERT_EQ(processed.size(), 2U) << "decoded, then failed";
    EXPECT_NE(processed[1].text().find(R"("2_data":{"1_string":"x"})"), std::string::npos);
    EXPECT_EQ(processed[1].level, ara::log::LogLevel::kVerbose);
}

TEST_F(Method_impl_test, handler_throwing_something_else_passes_it_to_the_runtime_unanswered)
{
    Read_impl read(dispatcher, [&](String_map const&) -> zel::com::Future<Interface::Read::Output> { throw 7; });

    EXPECT_THROW(read.method_call_handler(5, recorder.function(), shared_bytes(hex_bytes("00 00 00 00"))), int);

    EXPECT_TRUE(recorder.replies().empty());
    EXPECT_EQ(incidents("Method_call_request_exception").size(), 1U);
}

TEST_F(Method_impl_test, application_error_is_answered_with_its_data_and_code)
{
    Read_impl read(dispatcher, [&](String_map const&) {
        return failed_future<Interface::Read::Output>(std::make_exception_ptr(Interface::UDSServiceFailed(0x11)));
    });

    read.method_call_handler(6, recorder.function(), shared_bytes(hex_bytes("00 00 00 00")));

    const auto replies = recorder.replies();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].code, 2U);
    EXPECT_EQ(hex_text(replies[0].payload), "00 00 00 01 11");
    const auto sent = incidents("Method_call_response_tx");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_NE(
        sent[0].text().find(
            R"("6_error_code":2},"2_data":{"1_string":"Exception: DataIdentifier_FlashTally::UDSServiceFailed::2"})"),
        std::string::npos)
        << sent[0].text();
}

TEST_F(Method_impl_test, future_holding_another_exception_is_not_answered)
{
    Read_impl read(dispatcher, [&](String_map const&) {
        return failed_future<Interface::Read::Output>(std::make_exception_ptr(std::runtime_error("lost")));
    });

    EXPECT_NO_THROW(read.method_call_handler(6, recorder.function(), shared_bytes(hex_bytes("00 00 00 00"))));

    EXPECT_TRUE(recorder.replies().empty());
    EXPECT_TRUE(incidents("Method_call_response_tx").empty());
}

TEST_F(Method_impl_test, handler_returning_no_future_is_answered_with_0x80)
{
    Read_impl read(dispatcher, [&](String_map const&) { return zel::com::Future<Interface::Read::Output>(); });

    read.method_call_handler(6, recorder.function(), shared_bytes(hex_bytes("00 00 00 00")));

    ASSERT_EQ(recorder.replies().size(), 1U);
    EXPECT_EQ(recorder.replies()[0].code, 0x80U);
}

TEST_F(Method_impl_test, cancel_is_answered_empty_with_0_and_no_output_data)
{
    Cancel_impl cancel(dispatcher, [&](String_map const&) {
        zel::com::Promise<void> promise;
        auto future = promise.get_future();
        promise.set_value();
        return future;
    });

    cancel.method_call_handler(8, recorder.function(),
                               shared_bytes(hex_bytes("00 00 00 0a 00 00 00 01 61 00 00 00 01 62")));

    const auto replies = recorder.replies();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies[0].code, 0U);
    EXPECT_TRUE(replies[0].payload.empty());
    const auto sent = incidents("Method_call_response_tx");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_NE(sent[0].text().find(R"("4_method_id":0,"5_method_call_id":8,"6_error_code":0}})"), std::string::npos)
        << sent[0].text();
    EXPECT_EQ(sent[0].text().find("2_data"), std::string::npos);
}

TEST_F(Method_impl_test, registers_with_the_dispatcher_for_its_lifetime)
{
    dispatcher.start();
    port.start_offer();
    {
        Read_impl read(dispatcher, [&](String_map const&) {
            ++handler_calls;
            return ready_output(output_with(0, {}));
        });
        EXPECT_TRUE(dispatcher.has_method(1));
        EXPECT_EQ(port.handle_request(1, 4, recorder.function(), shared_bytes(hex_bytes("00 00 00 00"))),
                  tov::com::cpp_binding::skeleton::Pport::Request_status::accepted);
    }
    EXPECT_FALSE(dispatcher.has_method(1));
    EXPECT_EQ(handler_calls.load(), 1);
    ASSERT_EQ(recorder.replies().size(), 1U);
    port.stop_offer();
}

}  // namespace
