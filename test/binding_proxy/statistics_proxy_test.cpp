#include "binding/core/service_not_available_exception.hpp"
#include "binding/core/transport_exception.hpp"
#include "binding/proxy/persistency/statistics_proxy.hpp"
#include "platform/log/log_capture.hpp"
#include "test/binding_proxy/reply_bytes.hpp"
#include "test/support/fake_remote_instance.hpp"
#include "test/support/fake_runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using flashtally::testing::Bytes;
using flashtally::testing::Counters;
using flashtally::testing::entry;
using flashtally::testing::reply;
using zel::persistency::proxy::statisticsProxy;
using Output = zel::persistency::statistics::get_KVS_statistics::Output;

const char* const service_id = "zel::persistency::statistics";
constexpr std::chrono::seconds wait_limit{5};

zel::com::runtime::Service_handle handle_of(const std::string& instance,
                                            std::shared_ptr<tov::com::runtime::Remote_instance_if> remote)
{
    return zel::com::runtime::Service_handle(zel::com::runtime::Service_id(service_id),
                                             zel::com::runtime::Instance_id(instance), std::move(remote));
}

// The incidents written on the communication context, parsed.
struct Incident {
    ara::log::LogLevel level;
    nlohmann::json json;
    std::string text;
};

std::vector<Incident> incidents(const ara::log::Log_capture& capture, const std::string& name)
{
    std::vector<Incident> found;
    for (const auto& record : capture.records("COM")) {
        const std::string text = record.text();
        const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
        if (!json.is_discarded() && json["1_incident"]["1_id"] == name) {
            found.push_back(Incident{record.level, json, text});
        }
    }
    return found;
}

template <typename Exception>
Exception error_of(zel::com::Future<Output>& future)
{
    EXPECT_EQ(future.wait_for(wait_limit), std::future_status::ready);
    try {
        future.get();
    } catch (const Exception& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected exception: " << other.what();
        throw;
    }
    ADD_FAILURE() << "the future holds a value";
    throw std::logic_error("no exception");
}

class Statistics_proxy : public ::testing::Test {
protected:
    Statistics_proxy() { scope_.runtime().add_instance(handle_of("1", remote_)); }

    std::unique_ptr<statisticsProxy> make_proxy()
    {
        auto handles = statisticsProxy::FindService(zel::com::runtime::Instance_id("1"));
        EXPECT_EQ(handles.size(), 1U);
        return std::make_unique<statisticsProxy>(handles.at(0));
    }

    flashtally::testing::Fake_runtime_scope scope_;
    std::shared_ptr<flashtally::testing::Fake_remote_instance> remote_ =
        std::make_shared<flashtally::testing::Fake_remote_instance>();
    ara::log::Log_capture capture_;
};

TEST_F(Statistics_proxy, find_service_without_instance_returns_nothing_and_reports_an_empty_list)
{
    EXPECT_TRUE(statisticsProxy::FindService(zel::com::runtime::Instance_id("7")).empty());

    const auto found = incidents(capture_, "Find_service");
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].level, ara::log::LogLevel::kInfo);
    EXPECT_EQ(found[0].json["1_incident"]["2_service_id"]["2_char const*"], service_id);
    EXPECT_EQ(found[0].json["1_incident"]["3_instance_id"]["2_string"], "7");
    EXPECT_EQ(found[0].json["2_data"], nlohmann::json::parse(R"({"1_vector":[]})"));
}

TEST_F(Statistics_proxy, find_service_returns_every_instance_of_the_id_in_runtime_order)
{
    auto second = std::make_shared<flashtally::testing::Fake_remote_instance>();
    scope_.runtime().add_instance(handle_of("2", std::make_shared<flashtally::testing::Fake_remote_instance>()));
    scope_.runtime().add_instance(handle_of("1", second));

    const auto handles = statisticsProxy::FindService(zel::com::runtime::Instance_id("1"));

    ASSERT_EQ(handles.size(), 2U);
    EXPECT_EQ(handles[0]->remote(), remote_);
    EXPECT_EQ(handles[1]->remote(), second);
    const auto found = incidents(capture_, "Find_service");
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].json["2_data"]["1_vector"].size(), 2U);
    EXPECT_EQ(found[0].json["2_data"]["1_vector"][1]["3_instance_id"]["2_string"], "1");
}

TEST_F(Statistics_proxy, construction_reports_the_proxy_with_its_instance)
{
    const auto proxy = make_proxy();

    const auto constructed = incidents(capture_, "Service_proxy_constructed");
    ASSERT_EQ(constructed.size(), 1U);
    EXPECT_EQ(constructed[0].level, ara::log::LogLevel::kInfo);
    EXPECT_EQ(constructed[0].json["1_incident"]["2_service_id"]["string"], service_id);
    EXPECT_EQ(constructed[0].json["1_incident"]["3_instance_id"]["2_string"], "1");
    EXPECT_EQ(constructed[0].json["1_incident"]["4_struct4bytes"], "1");
    EXPECT_EQ(constructed[0].json["1_incident"]["5_utf8simple"], "1");
}

TEST_F(Statistics_proxy, call_sends_method_zero_with_an_empty_payload_and_delivers_the_decoded_map)
{
    const auto proxy = make_proxy();

    auto future = proxy->get_KVS_statistics();

    ASSERT_TRUE(remote_->wait_for_requests(1, wait_limit));
    EXPECT_EQ(remote_->request(0).method_id, 0U);
    ASSERT_NE(remote_->request(0).payload, nullptr);
    EXPECT_TRUE(remote_->request(0).payload->empty());
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    remote_->answer(0, 0, reply(entry("k1", "navigation", Counters{1, 2, 3, 4, 5, 6, 7, 8})));

    ASSERT_EQ(future.wait_for(wait_limit), std::future_status::ready);
    const Output output = future.get();
    ASSERT_EQ(output.kvs_stats.size(), 1U);
    EXPECT_EQ(output.kvs_stats.at("k1").app_name, "navigation");
    EXPECT_EQ(output.kvs_stats.at("k1").hard_limit, 8U);

    const auto sent = incidents(capture_, "Method_call_request_tx");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].level, ara::log::LogLevel::kDebug);
    EXPECT_EQ(sent[0].json["1_incident"]["4_method_id"], 0);
    const auto received = incidents(capture_, "Method_call_response_rx");
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].level, ara::log::LogLevel::kDebug);
    EXPECT_EQ(received[0].json["1_incident"]["5_error_code"], 0);
    EXPECT_EQ(received[0].json["2_data"], nlohmann::json::parse(R"({"1_generated_type":{"1_map":{"k1":{
        "1_string":"navigation","2_uint64":1,"3_uint64":2,"4_uint64":3,"5_uint64":4,"6_uint64":5,"7_uint64":6,
        "8_uint64":7,"9_uint64":8}}}})"));
}

// The reply's incident holds the whole map; the caller's thread builds it when it takes the value, so the runtime's
// thread that delivered the reply is free at once.
TEST_F(Statistics_proxy, reply_incident_is_written_by_the_thread_that_takes_the_value)
{
    const auto proxy = make_proxy();
    auto future = proxy->get_KVS_statistics();
    ASSERT_TRUE(remote_->wait_for_requests(1, wait_limit));

    remote_->answer(0, 0, reply(entry("k1", "navigation", Counters{1, 2, 3, 4, 5, 6, 7, 8})));
    ASSERT_EQ(future.wait_for(wait_limit), std::future_status::ready);
    EXPECT_TRUE(incidents(capture_, "Method_call_response_rx").empty());

    std::thread([&future] { EXPECT_EQ(future.get().kvs_stats.size(), 1U); }).join();
    const auto received = incidents(capture_, "Method_call_response_rx");
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].json["2_data"]["1_generated_type"]["1_map"]["k1"]["1_string"], "navigation");
}

TEST_F(Statistics_proxy, empty_map_reply_gives_an_empty_output)
{
    const auto proxy = make_proxy();
    auto future = proxy->get_KVS_statistics();
    ASSERT_TRUE(remote_->wait_for_requests(1, wait_limit));

    remote_->answer(0, 0, Bytes{0, 0, 0, 0});

    ASSERT_EQ(future.wait_for(wait_limit), std::future_status::ready);
    EXPECT_TRUE(future.get().kvs_stats.empty());
}

TEST_F(Statistics_proxy, unavailable_instance_throws_at_once_and_sends_nothing)
{
    const auto proxy = make_proxy();
    remote_->set_connection_state(1);

    EXPECT_THROW(proxy->get_KVS_statistics(), tov::com::Service_not_available_exception);

    EXPECT_EQ(remote_->request_count(), 0U);
    EXPECT_TRUE(incidents(capture_, "Method_call_request_tx").empty());
}

TEST_F(Statistics_proxy, malformed_reply_becomes_transport_error_138_with_the_decoding_text_in_the_incident)
{
    const auto proxy = make_proxy();
    auto future = proxy->get_KVS_statistics();
    ASSERT_TRUE(remote_->wait_for_requests(1, wait_limit));

    remote_->answer(0, 0, Bytes{0, 0, 0, 9, 0, 0});

    EXPECT_EQ(error_of<tov::com::Transport_exception>(future).error_code(), 138U);
    const auto failed = incidents(capture_, "Method_call_deserializer_exception");
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(failed[0].level, ara::log::LogLevel::kError);
    EXPECT_EQ(failed[0].json["1_incident"]["5_error_code"], 0);
    EXPECT_EQ(failed[0].json["2_data"]["1_string"], "Deserialization calculated invalid end position.");
    EXPECT_TRUE(incidents(capture_, "Method_call_response_rx").empty());
}

TEST_F(Statistics_proxy, name_that_is_not_utf8_still_delivers_the_value)
{
    const auto proxy = make_proxy();
    auto future = proxy->get_KVS_statistics();
    ASSERT_TRUE(remote_->wait_for_requests(1, wait_limit));

    remote_->answer(0, 0, reply(entry("k", "bad\xFF", Counters{})));

    ASSERT_EQ(future.wait_for(wait_limit), std::future_status::ready);
    EXPECT_EQ(future.get().kvs_stats.at("k").app_name, "bad\xFF");
}

struct Code_case {
    std::uint8_t code;
    bool not_available;
    std::uint8_t error_code;
    const char* incident;
    const char* what;
};

class Statistics_proxy_return_code : public Statistics_proxy, public ::testing::WithParamInterface<Code_case> {
};

TEST_P(Statistics_proxy_return_code, sets_the_exception_and_writes_its_error_incident)
{
    const Code_case& expected = GetParam();
    const auto proxy = make_proxy();
    auto future = proxy->get_KVS_statistics();
    ASSERT_TRUE(remote_->wait_for_requests(1, wait_limit));

    remote_->answer(0, expected.code, Bytes{0xDE, 0xAD});

    if (expected.not_available) {
        error_of<tov::com::Service_not_available_exception>(future);
    } else {
        EXPECT_EQ(error_of<tov::com::Transport_exception>(future).error_code(), expected.error_code);
    }
    const auto written = incidents(capture_, expected.incident);
    ASSERT_EQ(written.size(), 1U);
    EXPECT_EQ(written[0].level, ara::log::LogLevel::kError);
    EXPECT_EQ(written[0].json["1_incident"]["4_method_id"], 0);
    EXPECT_EQ(written[0].json["1_incident"]["5_error_code"], expected.code);
    EXPECT_EQ(written[0].json["2_data"]["1_string"], std::string("Exception: ") + expected.what);
    EXPECT_TRUE(incidents(capture_, "Method_call_response_rx").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Statistics_proxy_return_code,
    ::testing::Values(
        Code_case{0x81, false, 0x81, "Method_call_request_err", "Transport exception"},
        Code_case{0x82, false, 0x82, "Method_call_request_err", "Transport exception"},
        Code_case{0x86, false, 0x86, "Method_call_request_err", "Transport exception"},
        Code_case{0xFF, true, 0, "Method_call_request_err", "Service not available exception"},
        Code_case{0x01, false, 138, "Method_call_response_invalid_code", "Transport exception"},
        Code_case{0x02, false, 138, "Method_call_response_invalid_code", "Transport exception"},
        Code_case{0x80, false, 138, "Method_call_response_invalid_code", "Transport exception"},
        Code_case{0x8A, false, 138, "Method_call_response_invalid_code", "Transport exception"},
        Code_case{0xFE, false, 138, "Method_call_response_invalid_code", "Transport exception"}),
    [](const ::testing::TestParamInfo<Code_case>& info) { return "code_" + std::to_string(info.param.code); });

// A remote that hands out calls the test can watch and keeps no reference to them itself.
class Watched_remote final : public tov::com::runtime::Remote_instance_if {
public:
    std::uint8_t connection_state() const override { return connection_available; }

    std::shared_ptr<zel::com::runtime::Method_call> send(std::uint16_t /*method_id*/,
                                                         zel::com::runtime::Serialized_payload /*payload*/,
                                                         Response_handler handler) override
    {
        auto call = std::make_shared<zel::com::runtime::Method_call>();
        std::lock_guard<std::mutex> lock(mutex_);
        call_ = call;
        handler_ = std::move(handler);
        return call;
    }

    std::weak_ptr<zel::com::runtime::Method_call> call() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return call_;
    }

    // Answers and drops the handler, as the runtime does once a call has ended.
    void answer(std::uint8_t code, Bytes bytes)
    {
        Response_handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handler = std::move(handler_);
            handler_ = nullptr;
        }
        handler(code, std::make_shared<Bytes>(std::move(bytes)));
    }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<zel::com::runtime::Method_call> call_;
    Response_handler handler_;
};

TEST(Statistics_proxy_call_lifetime, pending_call_lives_with_the_result_and_is_released_after_it)
{
    flashtally::testing::Fake_runtime_scope scope;
    auto remote = std::make_shared<Watched_remote>();
    scope.runtime().add_instance(handle_of("1", remote));
    auto proxy =
        std::make_unique<statisticsProxy>(statisticsProxy::FindService(zel::com::runtime::Instance_id("1"))[0]);

    auto future = proxy->get_KVS_statistics();
    EXPECT_FALSE(remote->call().expired());

    // The proxy may go before the reply arrives; the reply still completes the call.
    proxy.reset();
    remote->answer(0, Bytes{0, 0, 0, 0});
    ASSERT_EQ(future.wait_for(wait_limit), std::future_status::ready);
    EXPECT_FALSE(remote->call().expired());
    EXPECT_TRUE(future.get().kvs_stats.empty());

    future = zel::com::Future<Output>();
    EXPECT_TRUE(remote->call().expired());
}

TEST(Statistics_proxy_call_lifetime, reply_on_another_thread_wakes_the_waiting_caller)
{
    flashtally::testing::Fake_runtime_scope scope;
    auto remote = std::make_shared<Watched_remote>();
    scope.runtime().add_instance(handle_of("1", remote));
    statisticsProxy proxy(statisticsProxy::FindService(zel::com::runtime::Instance_id("1"))[0]);

    auto future = proxy.get_KVS_statistics();
    std::thread runtime_thread([&remote] { remote->answer(0x86, Bytes{}); });
    ASSERT_EQ(future.wait_for(wait_limit), std::future_status::ready);
    // Joined before the exception is read: the thread drops its reference to it inside the uninstrumented C++
    // library, which a thread sanitizer would take for a race.
    runtime_thread.join();
    const auto error = error_of<tov::com::Transport_exception>(future);

    EXPECT_EQ(error.error_code(), 0x86U);
}

}  // namespace
