#include "supervision/stats_annual_supervision.hpp"

#include "platform/log/log_capture.hpp"
#include "test/supervision/supervision_fakes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

namespace flashtally {
namespace diagnostics {
namespace {

using test::Io_stats;
using test::make_stat;
using ::testing::Invoke;

constexpr auto wait_limit = std::chrono::seconds(10);

// Counts the statistics calls so that a storage read can wait until the second caller has arrived.
class Counting_provider : public Io_stats_provider_if {
public:
    Io_stats get_KVS_statistics() const override
    {
        ++calls;
        return Io_stats{
            {"a", make_stat("one", 10, 20)}, {"b", make_stat("two", 1, 2)}, {"c", make_stat("three", 5, 5)}};
    }

    bool wait_for_calls(int count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + wait_limit;
        while (calls.load() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    mutable std::atomic<int> calls{0};
};

std::vector<Stat_record> wait_for(std::future<std::vector<Stat_record>>& result)
{
    if (result.wait_for(wait_limit) != std::future_status::ready) {
        ADD_FAILURE() << "get_stats did not return: the initialisation hangs";
        std::_Exit(1);
    }
    return result.get();
}

class Annual_supervision_threads : public ::testing::Test {
protected:
    std::unique_ptr<Stats_annual_supervision> make_supervision()
    {
        return std::make_unique<Stats_annual_supervision>(
            provider, std::make_unique<test::Fake_storage>(storage),
            std::make_unique<test::Fake_time>(build_info::build_time + 1000, time_reads, time_destroyed));
    }

    std::shared_ptr<Counting_provider> provider = std::make_shared<Counting_provider>();
    std::shared_ptr<test::Storage_state> storage = std::make_shared<test::Storage_state>();
    int time_reads{0};
    bool time_destroyed{false};
};

TEST_F(Annual_supervision_threads, TwoFirstCallersInitialiseOnce)
{
    // The first read holds the initialisation open until the other caller is inside get_stats too.
    std::atomic<bool> overlapped{false};
    storage->on_read = [this, &overlapped](const std::string&) {
        if (!overlapped.exchange(true)) {
            EXPECT_TRUE(provider->wait_for_calls(2));
        }
    };
    const auto supervision = make_supervision();

    auto first = std::async(std::launch::async, [&supervision] { return supervision->get_stats(); });
    auto second = std::async(std::launch::async, [&supervision] { return supervision->get_stats(); });
    const std::vector<Stat_record> first_records = wait_for(first);
    const std::vector<Stat_record> second_records = wait_for(second);

    ASSERT_EQ(first_records.size(), 3U);
    EXPECT_EQ(first_records, second_records);
    for (const Stat_record& record : first_records) {
        EXPECT_EQ(record.years_in_use, 1U) << record.app_name;
    }
    std::lock_guard<std::mutex> lock(storage->mutex);
    for (const std::string name : {"one", "two", "three"}) {
        EXPECT_EQ(storage->reads[name], 1) << name;
        EXPECT_EQ(storage->writes[name], 1) << name;
    }
    EXPECT_EQ(storage->syncs, 1);
}

TEST_F(Annual_supervision_threads, WaitingCallerTakesOverAnInitialisationLeftByAnException)
{
    std::atomic<bool> failed_once{false};
    storage->on_read = [this, &failed_once](const std::string&) {
        if (!failed_once.exchange(true)) {
            EXPECT_TRUE(provider->wait_for_calls(2));
            throw std::runtime_error("storage unavailable");
        }
    };
    const auto supervision = make_supervision();

    auto call = [&supervision]() -> std::vector<Stat_record> {
        try {
            return supervision->get_stats();
        } catch (const std::runtime_error&) {
            return {};
        }
    };
    auto first = std::async(std::launch::async, call);
    auto second = std::async(std::launch::async, call);
    const std::vector<Stat_record> first_records = wait_for(first);
    const std::vector<Stat_record> second_records = wait_for(second);

    // One caller saw the failure, the other ran the initialisation again and got the records.
    EXPECT_EQ(first_records.empty() + second_records.empty(), 1);
    const std::vector<Stat_record>& records = first_records.empty() ? second_records : first_records;
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].years_in_use, 1U);
    std::lock_guard<std::mutex> lock(storage->mutex);
    EXPECT_EQ(storage->writes["one"], 1);
    EXPECT_EQ(storage->syncs, 1);
}

TEST_F(Annual_supervision_threads, CallersOnSeveralThreadsWarnOfAnExceededBudgetOnce)
{
    const auto supervision = make_supervision();
    ara::log::Log_capture capture;

    std::vector<std::thread> callers;
    for (int caller = 0; caller < 8; ++caller) {
        callers.emplace_back([&supervision] {
            for (int request = 0; request < 50; ++request) {
                supervision->get_stats();
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }

    // "two" has written 5 of its budget of 1; "three" exactly its 5.
    const std::vector<ara::log::Log_record> warnings = capture.records("DATA");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].level, ara::log::LogLevel::kWarn);
    EXPECT_EQ(warnings[0].text(),
              "Soft budget exceeded by application two total writes: 5 accumulated soft budget: 1 year of use: 1");
}

TEST_F(Annual_supervision_threads, ManyReadersAfterTheInitialisationSeeTheSameRecords)
{
    const auto supervision = make_supervision();
    const std::vector<Stat_record> expected = supervision->get_stats();

    std::vector<std::future<std::vector<Stat_record>>> results;
    for (int reader = 0; reader < 4; ++reader) {
        results.push_back(std::async(std::launch::async, [&supervision] {
            std::vector<Stat_record> last;
            for (int request = 0; request < 50; ++request) {
                last = supervision->get_stats_safe();
            }
            return last;
        }));
    }
    for (auto& result : results) {
        EXPECT_EQ(wait_for(result), expected);
    }
    EXPECT_EQ(storage->syncs, 1);
}

TEST_F(Annual_supervision_threads, ReadersWhileTheClockBecomesPlausibleAndTheRetriesRun)
{
    auto clock = std::make_shared<std::atomic<std::time_t>>(0);
    storage->sync_fails = true;
    const auto supervision = std::make_unique<Stats_annual_supervision>(
        provider, std::make_unique<test::Fake_storage>(storage), std::make_unique<test::Settable_time>(clock));

    std::atomic<bool> stop{false};
    std::vector<std::future<std::vector<Stat_record>>> results;
    for (int reader = 0; reader < 4; ++reader) {
        results.push_back(std::async(std::launch::async, [&supervision, &stop] {
            std::vector<Stat_record> last;
            for (int request = 0; request < 1000 && !stop.load(); ++request) {
                last = supervision->get_stats();
                for (const Stat_record& record : last) {
                    EXPECT_EQ(record.years_in_use, 1U);
                }
            }
            return last;
        }));
    }
    clock->store(static_cast<std::time_t>(build_info::build_time));
    for (int period = 0; period < 20; ++period) {
        supervision->retry_bookings();
        if (period == 10) {
            std::lock_guard<std::mutex> lock(storage->mutex);
            storage->sync_fails = false;
        }
    }
    stop = true;
    for (auto& result : results) {
        wait_for(result);
    }

    for (const Stat_record& record : supervision->get_stats()) {
        EXPECT_FALSE(record.provisional) << record.app_name;
    }
    std::lock_guard<std::mutex> lock(storage->mutex);
    EXPECT_EQ(storage->writes["one"], 1);
    EXPECT_TRUE(storage->unsynced.empty());
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
