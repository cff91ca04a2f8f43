#include "app/stop_flag.hpp"
#include "binding/core/service_not_available_exception.hpp"
#include "binding/core/transport_exception.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/runtime_if.hpp"
#include "platform/log/log_capture.hpp"
#include "stats_client/io_stats_extraction.hpp"
#include "test/binding_proxy/reply_bytes.hpp"
#include "test/support/fake_remote_instance.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using flashtally::testing::Bytes;
using flashtally::testing::cat;
using flashtally::testing::Counters;
using flashtally::testing::entry;
using flashtally::testing::Fake_remote_instance;
using flashtally::testing::reply;

constexpr std::chrono::seconds wait_limit{10};
const char* const service_id = "zel::persistency::statistics";

// A runtime whose finder knows the instances only from a given attempt on, and counts the attempts.
class Scripted_runtime final : public tov::com::runtime::Runtime_if, private tov::com::runtime::Service_finder_if {
public:
    Scripted_runtime() : pools_(1) {}

    void appear_at_attempt(std::size_t attempt, std::vector<std::shared_ptr<Fake_remote_instance>> remotes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        first_found_attempt_ = attempt;
        remotes_ = std::move(remotes);
    }

    std::size_t attempts() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return attempts_;
    }

    tov::com::runtime::Service_finder_if& service_finder() override { return *this; }
    tov::com::runtime::Thread_pool_factory& thread_pool_factory() override { return pools_; }
    void check_provided(const zel::com::runtime::Service_id&, const zel::com::runtime::Instance_id&) override {}
    void start_offer(tov::com::cpp_binding::skeleton::Pport&) override {}
    void stop_offer(tov::com::cpp_binding::skeleton::Pport&) override {}

private:
    std::vector<zel::com::runtime::Service_handle> find(const zel::com::runtime::Service_id& service,
                                                        const zel::com::runtime::Instance_id& instance) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++attempts_;
        std::vector<zel::com::runtime::Service_handle> found;
        if (service.to_string() == service_id && instance.to_string() == "pm" && first_found_attempt_ != 0 &&
            attempts_ >= first_found_attempt_) {
            for (const auto& remote : remotes_) {
                found.emplace_back(service, instance, remote);
            }
        }
        return found;
    }

    mutable std::mutex mutex_;
    tov::com::runtime::Thread_pool_factory pools_;
    std::size_t first_found_attempt_{0};
    std::vector<std::shared_ptr<Fake_remote_instance>> remotes_;
    std::size_t attempts_{0};
};

std::string piece_text(const ara::log::Log_piece& piece) { return ara::log::to_text(piece); }

class Io_stats_extraction_test : public ::testing::Test {
protected:
    std::vector<ara::log::Log_record> lines_starting(const std::string& first_piece) const
    {
        std::vector<ara::log::Log_record> found;
        for (const auto& record : capture_.records(ara::log::default_context_id())) {
            if (!record.pieces.empty() && piece_text(record.pieces.front()) == first_piece) {
                found.push_back(record);
            }
        }
        return found;
    }

    // The counts of the "FindService(...)->" lines, in order.
    std::vector<std::uint64_t> find_counts() const
    {
        std::vector<std::uint64_t> counts;
        for (const auto& record : lines_starting("FindService(\"")) {
            EXPECT_EQ(record.level, ara::log::LogLevel::kDebug);
            EXPECT_EQ(record.pieces.size(), 4U);
            EXPECT_EQ(piece_text(record.pieces.at(1)), "pm");
            EXPECT_EQ(piece_text(record.pieces.at(2)), "\")->");
            counts.push_back(std::get<std::uint64_t>(record.pieces.at(3)));
        }
        return counts;
    }

    std::size_t interrupted_lines() const { return lines_starting("Find proxy operation interrupted").size(); }

    // Starts the client with a proxy of the first remote.
    void start_with(std::vector<std::shared_ptr<Fake_remote_instance>> remotes)
    {
        runtime_->appear_at_attempt(1, std::move(remotes));
        client_.init_proxy();
    }

    std::shared_ptr<Scripted_runtime> runtime_ = std::make_shared<Scripted_runtime>();
    tov::com::runtime::Component_singleton component_{runtime_};
    std::atomic<bool> stop_{false};
    flashtally::Io_stats_extraction client_{"pm", stop_};
    std::shared_ptr<Fake_remote_instance> remote_ = std::make_shared<Fake_remote_instance>();
    ara::log::Log_capture capture_;
};

TEST_F(Io_stats_extraction_test, construction_searches_and_sends_nothing)
{
    EXPECT_EQ(runtime_->attempts(), 0U);
    EXPECT_EQ(remote_->request_count(), 0U);
}

TEST_F(Io_stats_extraction_test, service_present_at_start_costs_one_attempt)
{
    start_with({remote_});

    EXPECT_EQ(runtime_->attempts(), 1U);
    EXPECT_EQ(find_counts(), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(interrupted_lines(), 0U);
}

TEST_F(Io_stats_extraction_test, service_that_appears_later_is_found_after_one_second_steps)
{
    runtime_->appear_at_attempt(4, {remote_});
    const auto started = std::chrono::steady_clock::now();

    client_.init_proxy();

    const auto slept = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(find_counts(), (std::vector<std::uint64_t>{0, 0, 0, 1}));
    EXPECT_GE(slept, std::chrono::seconds(3));
    EXPECT_EQ(interrupted_lines(), 0U);
    // The proxy is usable: a call reaches the instance.
    std::thread caller([this] { EXPECT_THROW(client_.get_KVS_statistics(), tov::com::Transport_exception); });
    ASSERT_TRUE(remote_->wait_for_requests(1, wait_limit));
    remote_->answer(0, 0x86, {});
    caller.join();
}

TEST_F(Io_stats_extraction_test, stop_flag_already_set_ends_after_one_attempt_and_calls_give_no_statistics)
{
    stop_ = true;

    client_.init_proxy();

    EXPECT_EQ(find_counts(), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(interrupted_lines(), 1U);
    // Without a proxy nothing is sent: an empty result, and the mutex is free again for the next caller.
    EXPECT_TRUE(client_.get_KVS_statistics().empty());
    EXPECT_TRUE(client_.get_KVS_statistics().empty());
    EXPECT_EQ(lines_starting("No statistics: the search for the statistics service was interrupted").size(), 2U);
}

TEST_F(Io_stats_extraction_test, stop_flag_set_during_a_sleep_ends_the_search_without_another_attempt)
{
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop_ = true;
    });

    client_.init_proxy();
    stopper.join();

    EXPECT_EQ(runtime_->attempts(), 1U);
    EXPECT_EQ(interrupted_lines(), 1U);
}

TEST_F(Io_stats_extraction_test, stop_signal_during_a_sleep_ends_the_search_without_another_attempt)
{
    struct sigaction action {};
    action.sa_handler = flashtally::diagnostics::handle_stop_signal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    flashtally::Io_stats_extraction client("pm", flashtally::diagnostics::stop_flag);

    std::promise<void> searching;
    std::thread search([&] {
        searching.set_value();
        client.init_proxy();
    });
    searching.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pthread_kill(search.native_handle(), SIGUSR1);
    search.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_TRUE(flashtally::diagnostics::stop_flag.load());
    EXPECT_EQ(runtime_->attempts(), 1U);
    EXPECT_EQ(interrupted_lines(), 1U);
    EXPECT_TRUE(client.get_KVS_statistics().empty());
}

TEST_F(Io_stats_extraction_test, two_instances_use_the_first_only)
{
    auto second = std::make_shared<Fake_remote_instance>();
    start_with({remote_, second});
    EXPECT_EQ(find_counts(), (std::vector<std::uint64_t>{2}));

    auto result = std::async(std::launch::async, [this] { return client_.get_KVS_statistics(); });
    ASSERT_TRUE(remote_->wait_for_requests(1, wait_limit));
    remote_->answer(0, 0, Bytes{0, 0, 0, 0});

    ASSERT_EQ(result.wait_for(wait_limit), std::future_status::ready);
    EXPECT_TRUE(result.get().empty());
    EXPECT_EQ(second->request_count(), 0U);
}

TEST_F(Io_stats_extraction_test, empty_map_returns_empty_and_logs_no_stats_line)
{
    start_with({remote_});
    auto result = std::async(std::launch::async, [this] { return client_.get_KVS_statistics(); });
    ASSERT_TRUE(remote_->wait_for_requests(1, wait_limit));
    remote_->answer(0, 0, Bytes{0, 0, 0, 0});

    ASSERT_EQ(result.wait_for(wait_limit), std::future_status::ready);
    EXPECT_TRUE(result.get().empty());
    EXPECT_TRUE(lines_starting("Received kvs stats for").empty());
}

TEST_F(Io_stats_extraction_test, three_applications_are_returned_and_logged_in_key_order_by_their_names)
{
    start_with({remote_});
    auto result = std::async(std::launch::async, [this] { return client_.get_KVS_statistics(); });
    ASSERT_TRUE(remote_->wait_for_requests(1, wait_limit));
    remote_->answer(0, 0,
                    reply(cat({entry("key-c", "telematics", Counters{31, 32, 33, 34, 35, 36, 37, 38}),
                               entry("key-a", "navigation", Counters{11, 12, 13, 14, 15, 16, 17, 18}),
                               entry("key-b", "infotainment", Counters{21, 22, 23, 24, 25, 26, 27, 28})})));

    ASSERT_EQ(result.wait_for(wait_limit), std::future_status::ready);
    const auto stats = result.get();
    ASSERT_EQ(stats.size(), 3U);
    EXPECT_EQ(stats.at("key-b").total_write, 25U);

    const auto lines = lines_starting("Received kvs stats for");
    ASSERT_EQ(lines.size(), 3U);
    const std::vector<std::string> expected{
        "Received kvs stats for navigation session_read: 11 session_write: 12 session_setvalue: 13 total_read: 14 "
        "total_write: 15 total_setvalue: 16",
        "Received kvs stats for infotainment session_read: 21 session_write: 22 session_setvalue: 23 total_read: 24 "
        "total_write: 25 total_setvalue: 26",
        "Received kvs stats for telematics session_read: 31 session_write: 32 session_setvalue: 33 total_read: 34 "
        "total_write: 35 total_setvalue: 36"};
    for (std::size_t index = 0; index < lines.size(); ++index) {
        EXPECT_EQ(lines[index].text(), expected[index]);
        EXPECT_EQ(lines[index].level, ara::log::LogLevel::kDebug);
        ASSERT_EQ(lines[index].pieces.size(), 14U);
        for (std::size_t value = 3; value < 14; value += 2) {
            EXPECT_TRUE(std::holds_alternative<std::uint64_t>(lines[index].pieces[value])) << value;
        }
    }
}

TEST_F(Io_stats_extraction_test, failed_call_passes_the_exception_on_and_frees_the_mutex)
{
    start_with({remote_});
    auto first = std::async(std::launch::async, [this] { return client_.get_KVS_statistics(); });
    ASSERT_TRUE(remote_->wait_for_requests(1, wait_limit));
    remote_->answer(0, 0xFF, {});
    ASSERT_EQ(first.wait_for(wait_limit), std::future_status::ready);
    EXPECT_THROW(first.get(), tov::com::Service_not_available_exception);

    auto second = std::async(std::launch::async, [this] { return client_.get_KVS_statistics(); });
    ASSERT_TRUE(remote_->wait_for_requests(2, wait_limit));
    remote_->answer(1, 0, Bytes{0, 0, 0, 0});
    ASSERT_EQ(second.wait_for(wait_limit), std::future_status::ready);
    EXPECT_TRUE(second.get().empty());
}

TEST_F(Io_stats_extraction_test, second_caller_waits_until_the_first_call_has_returned)
{
    start_with({remote_});
    auto first = std::async(std::launch::async, [this] { return client_.get_KVS_statistics(); });
    ASSERT_TRUE(remote_->wait_for_requests(1, wait_limit));
    auto second = std::async(std::launch::async, [this] { return client_.get_KVS_statistics(); });

    // While the first call waits for its reply, the second one sends nothing.
    EXPECT_FALSE(remote_->wait_for_requests(2, std::chrono::milliseconds(300)));
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    remote_->answer(0, 0, reply(entry("k", "first", Counters{})));
    ASSERT_TRUE(remote_->wait_for_requests(2, wait_limit));
    remote_->answer(1, 0, reply(entry("k", "second", Counters{})));

    ASSERT_EQ(first.wait_for(wait_limit), std::future_status::ready);
    ASSERT_EQ(second.wait_for(wait_limit), std::future_status::ready);
    EXPECT_EQ(first.get().at("k").app_name, "first");
    EXPECT_EQ(second.get().at("k").app_name, "second");

    // The first call had logged its result before the second request went out.
    std::vector<std::string> order;
    for (const auto& record : capture_.records()) {
        const std::string text = record.text();
        if (text.rfind("Received kvs stats for", 0) == 0) {
            order.push_back(piece_text(record.pieces.at(1)));
        } else if (text.find("\"Method_call_request_tx\"") != std::string::npos) {
            order.push_back("request");
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"request", "first", "request", "second"}));
}

TEST_F(Io_stats_extraction_test, at_a_stop_waiting_callers_leave_unsent_and_the_final_call_follows_the_one_in_progress)
{
    start_with({remote_});
    auto in_progress = std::async(std::launch::async, [this] { return client_.get_KVS_statistics(); });
    ASSERT_TRUE(remote_->wait_for_requests(1, wait_limit));
    // As many as the runtime's pool has workers besides the one in the call.
    constexpr int waiting_callers = 3;
    std::atomic<int> waiting_started{0};
    std::vector<std::future<std::map<std::string, zel::persistency::KVS_io_stat>>> waiting;
    for (int caller = 0; caller < waiting_callers; ++caller) {
        waiting.push_back(std::async(std::launch::async, [this, &waiting_started] {
            ++waiting_started;
            return client_.get_KVS_statistics();
        }));
    }
    while (waiting_started < waiting_callers) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(remote_->wait_for_requests(2, std::chrono::milliseconds(200)));

    stop_ = true;
    // The test's thread built the client, as the main thread does in the daemon: its call is the final log.
    std::atomic<bool> left_before_the_final_answer{false};
    std::thread service([&] {
        remote_->answer(0, 0, reply(entry("k", "in progress", Counters{})));
        if (remote_->wait_for_requests(2, wait_limit)) {
            // Every waiting caller has left while the final call still waits for its answer.
            bool all_left = true;
            for (auto& caller : waiting) {
                all_left = caller.wait_for(wait_limit) == std::future_status::ready && all_left;
            }
            left_before_the_final_answer = all_left;
            remote_->answer(1, 0, reply(entry("k", "final", Counters{})));
        }
    });
    const auto final_log = client_.get_KVS_statistics();
    service.join();

    EXPECT_EQ(final_log.at("k").app_name, "final");
    ASSERT_EQ(in_progress.wait_for(wait_limit), std::future_status::ready);
    EXPECT_EQ(in_progress.get().at("k").app_name, "in progress");
    EXPECT_TRUE(left_before_the_final_answer);
    for (auto& caller : waiting) {
        ASSERT_EQ(caller.wait_for(wait_limit), std::future_status::ready);
        EXPECT_THROW(caller.get(), std::runtime_error);
    }
    EXPECT_EQ(remote_->request_count(), 2U);
}

TEST_F(Io_stats_extraction_test, after_a_stop_a_caller_on_another_thread_ends_at_once_without_a_request)
{
    start_with({remote_});
    stop_ = true;
    auto late = std::async(std::launch::async, [this] { return client_.get_KVS_statistics(); });
    ASSERT_EQ(late.wait_for(wait_limit), std::future_status::ready);
    EXPECT_THROW(late.get(), std::runtime_error);
    EXPECT_EQ(remote_->request_count(), 0U);
    // The lifecycle thread still makes its call.
    std::thread service([this] {
        if (remote_->wait_for_requests(1, wait_limit)) {
            remote_->answer(0, 0, Bytes{0, 0, 0, 0});
        }
    });
    EXPECT_TRUE(client_.get_KVS_statistics().empty());
    service.join();
    EXPECT_EQ(remote_->request_count(), 1U);
}

class Counting_watch final : public flashtally::Search_watch_if {
public:
    void still_missing() override { ++misses; }
    std::atomic<int> misses{0};
};

TEST_F(Io_stats_extraction_test, search_watch_hears_of_every_attempt_that_found_nothing)
{
    auto watch = std::make_shared<Counting_watch>();
    flashtally::Io_stats_extraction client("pm", stop_, watch);
    runtime_->appear_at_attempt(3, {remote_});
    client.init_proxy();
    EXPECT_EQ(watch->misses.load(), 2);
    EXPECT_EQ(find_counts(), (std::vector<std::uint64_t>{0, 0, 1}));
}

}  // namespace
