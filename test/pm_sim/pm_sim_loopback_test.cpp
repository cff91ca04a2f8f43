#include "binding/core/service_not_available_exception.hpp"
#include "binding/core/transport_exception.hpp"
#include "binding/proxy/persistency/statistics_proxy.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "stats_client/io_stats_extraction.hpp"
#include "test/pm_sim/sim_process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using zel::persistency::proxy::statisticsProxy;
using Output = zel::persistency::statistics::get_KVS_statistics::Output;

constexpr std::chrono::seconds wait_limit{10};

std::string application(const std::string& key, const std::string& name, std::uint64_t total_write)
{
    return R"({"key": ")" + key + R"(", "app_name": ")" + name +
           R"(", "session_read": 1, "session_write": 2, "session_setvalue": 3, "total_read": 4, "total_write": )" +
           std::to_string(total_write) +
           R"(, "total_setvalue": 6, "soft_limit": 1000, "hard_limit": 18446744073709551615})";
}

// The simulator on a discovery port of its own, and this process's runtime on the same port.
class Pm_sim_loopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        sd_port_ = flashtally::testing::free_port();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        const std::string base = ::testing::TempDir() + "pm_sim_" + std::to_string(::getpid()) + "_" + name;
        apps_path_ = base + ".json";
        output_path_ = base + ".out";
        write_apps("[" + application("b", "telematics", 500) + ", " + application("a", "navigation", 50) + "]");
    }

    void TearDown() override
    {
        proxy_.reset();
        sim_.reset();
        component_.reset();
        kept_errors_.clear();
        std::remove(apps_path_.c_str());
        if (!HasFailure()) {
            std::remove(output_path_.c_str());
        }
    }

    void write_apps(const std::string& applications)
    {
        const std::string temporary = apps_path_ + ".tmp";
        std::ofstream(temporary) << R"({"applications": )" << applications << "}";
        std::rename(temporary.c_str(), apps_path_.c_str());
    }

    void start_sim(std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments{"--instance", "7",      "--apps", apps_path_, "--sd-port",
                                           std::to_string(sd_port_), "--address", "127.0.0.1"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<flashtally::testing::Sim_process>(FLASHTALLY_PM_SIM_PATH, arguments, output_path_);
    }

    void start_client(std::chrono::milliseconds request_timeout = std::chrono::milliseconds(2000))
    {
        tov::com::runtime::Someip_settings settings;
        settings.sd_port = sd_port_;
        settings.interface_address = "127.0.0.1";
        settings.request_timeout = request_timeout;
        component_ = std::make_unique<tov::com::runtime::Component_singleton>(
            tov::com::runtime::make_someip_runtime(settings));
    }

    // Polls discovery until the simulator's instance is known.
    std::vector<statisticsProxy::Handle_type> find(bool expect_found = true)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait_limit;
        for (;;) {
            auto handles = statisticsProxy::FindService(zel::com::runtime::Instance_id("7"));
            if (handles.empty() != expect_found || std::chrono::steady_clock::now() > deadline) {
                return handles;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void connect(std::vector<std::string> extra = {},
                 std::chrono::milliseconds request_timeout = std::chrono::milliseconds(2000))
    {
        start_sim(std::move(extra));
        start_client(request_timeout);
        const auto handles = find();
        ASSERT_FALSE(handles.empty()) << sim_->output();
        proxy_ = std::make_unique<statisticsProxy>(handles.front());
    }

    Output call()
    {
        auto future = proxy_->get_KVS_statistics();
        if (future.wait_for(wait_limit) != std::future_status::ready) {
            throw std::runtime_error("no reply in time");
        }
        return future.get();
    }

    template <typename Exception>
    Exception call_error()
    {
        try {
            call();
        } catch (const Exception& error) {
            keep_current_error();
            return error;
        }
        throw std::runtime_error("the call did not fail as expected");
    }

    // The runtime thread may drop its reference to a delivered exception after this thread has read it. The
    // count is atomic, but inside the uninstrumented C++ library, so a thread sanitizer would report the free as
    // a race; keeping a reference here until the runtime is gone keeps the free on this thread.
    void keep_current_error() { kept_errors_.push_back(std::current_exception()); }

    std::uint16_t sd_port_{0};
    std::string apps_path_;
    std::string output_path_;
    std::unique_ptr<flashtally::testing::Sim_process> sim_;
    std::unique_ptr<tov::com::runtime::Component_singleton> component_;
    std::unique_ptr<statisticsProxy> proxy_;
    std::vector<std::exception_ptr> kept_errors_;
};

TEST_F(Pm_sim_loopback, answers_with_the_applications_of_the_file)
{
    ASSERT_NO_FATAL_FAILURE(connect());

    const Output output = call();

    ASSERT_EQ(output.kvs_stats.size(), 2U);
    const auto& navigation = output.kvs_stats.at("a");
    EXPECT_EQ(navigation.app_name, "navigation");
    EXPECT_EQ(navigation.session_read, 1U);
    EXPECT_EQ(navigation.session_write, 2U);
    EXPECT_EQ(navigation.session_setvalue, 3U);
    EXPECT_EQ(navigation.total_read, 4U);
    EXPECT_EQ(navigation.total_write, 50U);
    EXPECT_EQ(navigation.total_setvalue, 6U);
    EXPECT_EQ(navigation.soft_limit, 1000U);
    EXPECT_EQ(navigation.hard_limit, 18446744073709551615ULL);
    EXPECT_EQ(output.kvs_stats.at("b").total_write, 500U);
}

TEST_F(Pm_sim_loopback, write_counters_grow_with_every_call)
{
    ASSERT_NO_FATAL_FAILURE(connect({"--writes-per-call", "10"}));

    const Output first = call();
    const Output second = call();

    EXPECT_EQ(first.kvs_stats.at("a").total_write, 60U);
    EXPECT_EQ(first.kvs_stats.at("a").session_write, 12U);
    EXPECT_EQ(second.kvs_stats.at("a").total_write, 70U);
    EXPECT_EQ(second.kvs_stats.at("b").session_write, 22U);
    EXPECT_EQ(second.kvs_stats.at("b").total_read, 4U);
}

TEST_F(Pm_sim_loopback, changed_file_is_answered_at_the_next_call_and_a_broken_one_keeps_the_last)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(call().kvs_stats.size(), 2U);

    write_apps("[" + application("c", "map_updater", 9999) + "]");
    const Output changed = call();
    ASSERT_EQ(changed.kvs_stats.size(), 1U);
    EXPECT_EQ(changed.kvs_stats.at("c").total_write, 9999U);

    write_apps("[{\"key\": \"d\"}]");
    const Output kept = call();
    ASSERT_EQ(kept.kvs_stats.size(), 1U);
    EXPECT_EQ(kept.kvs_stats.at("c").app_name, "map_updater");
    EXPECT_NE(sim_->output().find("missing \"app_name\""), std::string::npos) << sim_->output();
}

TEST_F(Pm_sim_loopback, delayed_answer_still_arrives)
{
    ASSERT_NO_FATAL_FAILURE(connect({"--delay-ms", "600"}));

    auto future = proxy_->get_KVS_statistics();

    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    ASSERT_EQ(future.wait_for(wait_limit), std::future_status::ready);
    EXPECT_EQ(future.get().kvs_stats.size(), 2U);
}

TEST_F(Pm_sim_loopback, only_the_first_calls_are_delayed_when_asked)
{
    ASSERT_NO_FATAL_FAILURE(connect({"--delay-ms", "600", "--delayed-calls", "1"}));

    auto slow = proxy_->get_KVS_statistics();
    EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    // The second call overtakes the first: it is answered at once.
    auto quick = proxy_->get_KVS_statistics();
    ASSERT_EQ(quick.wait_for(std::chrono::milliseconds(400)), std::future_status::ready);
    EXPECT_EQ(quick.get().kvs_stats.size(), 2U);
    ASSERT_EQ(slow.wait_for(wait_limit), std::future_status::ready);
    EXPECT_EQ(slow.get().kvs_stats.size(), 2U);
}

TEST_F(Pm_sim_loopback, unexpected_error_code_becomes_transport_error_138)
{
    ASSERT_NO_FATAL_FAILURE(connect({"--error-code", "1"}));

    EXPECT_EQ(call_error<tov::com::Transport_exception>().error_code(), 138U);
}

TEST_F(Pm_sim_loopback, malformed_reply_becomes_transport_error_138)
{
    ASSERT_NO_FATAL_FAILURE(connect({"--malformed"}));

    EXPECT_EQ(call_error<tov::com::Transport_exception>().error_code(), 138U);
}

TEST_F(Pm_sim_loopback, call_without_answer_times_out_with_0x86)
{
    ASSERT_NO_FATAL_FAILURE(connect({"--no-answer"}, std::chrono::milliseconds(500)));

    EXPECT_EQ(call_error<tov::com::Transport_exception>().error_code(), 0x86U);
}

TEST_F(Pm_sim_loopback, killed_service_ends_the_pending_call_as_not_available)
{
    ASSERT_NO_FATAL_FAILURE(connect({"--no-answer"}, std::chrono::milliseconds(8000)));
    auto future = proxy_->get_KVS_statistics();
    ASSERT_TRUE(sim_->wait_for_output("call 1 ", wait_limit)) << sim_->output();

    sim_->signal(SIGKILL);

    ASSERT_EQ(future.wait_for(wait_limit), std::future_status::ready);
    EXPECT_THROW(
        {
            try {
                future.get();
            } catch (const tov::com::Service_not_available_exception&) {
                keep_current_error();
                throw;
            }
        },
        tov::com::Service_not_available_exception);
}

TEST_F(Pm_sim_loopback, exit_after_stops_once_the_calls_are_answered)
{
    ASSERT_NO_FATAL_FAILURE(connect({"--exit-after", "2"}));

    EXPECT_EQ(call().kvs_stats.size(), 2U);
    EXPECT_EQ(call().kvs_stats.size(), 2U);

    EXPECT_EQ(sim_->wait_for_exit(wait_limit), 0) << sim_->output();
    EXPECT_TRUE(find(false).empty());
}

TEST_F(Pm_sim_loopback, exit_after_answers_no_call_beyond_the_last_one)
{
    ASSERT_NO_FATAL_FAILURE(connect({"--exit-after", "1"}));

    EXPECT_EQ(call().kvs_stats.size(), 2U);
    // Sent while the simulator lets its last reply leave: neither gets statistics.
    auto second = proxy_->get_KVS_statistics();
    auto third = proxy_->get_KVS_statistics();
    for (auto* late : {&second, &third}) {
        ASSERT_EQ(late->wait_for(wait_limit), std::future_status::ready);
        EXPECT_ANY_THROW({
            try {
                late->get();
            } catch (...) {
                keep_current_error();
                throw;
            }
        });
    }

    EXPECT_EQ(sim_->wait_for_exit(wait_limit), 0) << sim_->output();
    const std::string output = sim_->output();
    std::size_t answered = 0;
    for (std::size_t at = output.find("answered with"); at != std::string::npos;
         at = output.find("answered with", at + 1)) {
        ++answered;
    }
    EXPECT_EQ(answered, 1U) << output;
    EXPECT_NE(output.find("1 calls answered"), std::string::npos) << output;
}

class Pm_sim_stop_signal : public Pm_sim_loopback, public ::testing::WithParamInterface<int> {
};

TEST_P(Pm_sim_stop_signal, withdraws_the_offer_and_exits_cleanly)
{
    ASSERT_NO_FATAL_FAILURE(connect());

    sim_->signal(GetParam());

    EXPECT_EQ(sim_->wait_for_exit(wait_limit), 0) << sim_->output();
    EXPECT_TRUE(find(false).empty());
    EXPECT_THROW(proxy_->get_KVS_statistics(), tov::com::Service_not_available_exception);
}

INSTANTIATE_TEST_SUITE_P(Signals, Pm_sim_stop_signal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? std::string("sigterm") : std::string("sigint");
                         });

TEST_F(Pm_sim_loopback, statistics_client_finds_a_service_that_starts_after_it_and_reads_it)
{
    start_client();
    std::atomic<bool> stop{false};
    flashtally::Io_stats_extraction client("7", stop);
    std::thread search([&client] { client.init_proxy(); });

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    start_sim({"--writes-per-call", "1"});
    search.join();

    const auto stats = client.get_KVS_statistics();
    ASSERT_EQ(stats.size(), 2U) << sim_->output();
    EXPECT_EQ(stats.at("a").app_name, "navigation");
    EXPECT_EQ(stats.at("b").total_write, 501U);
}

TEST_F(Pm_sim_loopback, bad_file_is_refused_with_status_1)
{
    write_apps("[" + application("a", "navigation", 1) + ", {\"key\": \"b\", \"app_name\": 5}]");

    start_sim();

    EXPECT_EQ(sim_->wait_for_exit(wait_limit), 1);
    EXPECT_NE(sim_->output().find("applications[1]: \"app_name\" must be a string"), std::string::npos)
        << sim_->output();
}

}  // namespace
