#include "supervision/stats_annual_supervision.hpp"

#include "build_info/build_info.hpp"
#include "platform/log/log_capture.hpp"
#include "test/supervision/supervision_fakes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace {

using test::Io_stats;
using test::make_stat;
using ::testing::Return;
using ::testing::StartsWith;
using Entry = Persistent_storage_if::Entry;

constexpr std::int64_t year = Stats_annual_supervision::seconds_per_year;
constexpr std::int64_t plausible_from = 1700000000;
constexpr std::int64_t now = plausible_from + 3 * year;

std::vector<std::string> warnings(const ara::log::Log_capture& capture)
{
    return test::log_texts(capture, ara::log::LogLevel::kWarn);
}

class Annual_booking : public ::testing::Test {
protected:
    Annual_booking()
    {
        EXPECT_CALL(*provider, get_KVS_statistics())
            .WillRepeatedly(Return(Io_stats{{"a", make_stat("booked", 10, 20)}, {"b", make_stat("new", 1, 2)}}));
        // Booked two years ago: year 3 now.
        storage->entries["booked"] = Entry{now - 2 * year - 5, {10, 20}, 2};
    }

    std::unique_ptr<Stats_annual_supervision> make_supervision(std::int64_t time)
    {
        clock->store(static_cast<std::time_t>(time));
        return std::make_unique<Stats_annual_supervision>(
            provider, std::make_unique<test::Fake_storage>(storage), std::make_unique<test::Settable_time>(clock),
            plausible_from);
    }

    std::shared_ptr<test::Mock_io_stats_provider> provider = std::make_shared<test::Mock_io_stats_provider>();
    std::shared_ptr<test::Storage_state> storage = std::make_shared<test::Storage_state>();
    std::shared_ptr<std::atomic<std::time_t>> clock = std::make_shared<std::atomic<std::time_t>>(0);
};

// Ways the new application's first use fails to be booked durably, and whether a periodic retry mends it.
struct Unbooked_case {
    const char* description;
    std::function<void(test::Storage_state&)> fail;
    std::function<void(test::Storage_state&)> mend;
    bool booked_after_retry;
    // Syncs the two retries make.
    long retries;
    // Why the record is provisional, as the warning gives it.
    const char* reason;
};

void PrintTo(const Unbooked_case& test_case, std::ostream* out) { *out << test_case.description; }

class Annual_booking_failures : public Annual_booking, public ::testing::WithParamInterface<Unbooked_case> {};

TEST_P(Annual_booking_failures, LeaveTheRecordProvisionalUntilTheEntryIsDurable)
{
    GetParam().fail(*storage);
    const auto supervision = make_supervision(now);
    ara::log::Log_capture capture;

    const std::vector<Stat_record> records = supervision->get_stats();

    ASSERT_EQ(records.size(), 2U);
    EXPECT_FALSE(records[0].provisional) << "an application read from the storage is booked";
    EXPECT_EQ(records[0].years_in_use, 3U);
    EXPECT_TRUE(records[1].provisional);
    EXPECT_EQ(records[1].years_in_use, 1U);
    EXPECT_EQ(records[1].acc_limits, (Limits{1, 2}));

    // A retry while the storage still fails changes nothing.
    supervision->retry_bookings();
    EXPECT_TRUE(supervision->get_stats()[1].provisional);

    GetParam().mend(*storage);
    supervision->retry_bookings();
    const std::vector<Stat_record> later = supervision->get_stats();
    EXPECT_EQ(later[1].provisional, !GetParam().booked_after_retry);
    EXPECT_EQ(std::count(storage->calls.begin(), storage->calls.end(), "retry sync"), GetParam().retries);
    EXPECT_EQ(later[1].years_in_use, 1U);
    EXPECT_FALSE(later[0].provisional);
    // Once for the application and its reason, however often it is read.
    EXPECT_EQ(warnings(capture), (std::vector<std::string>{std::string("Budget of application new is provisional: ") +
                                                           GetParam().reason +
                                                           " - answered with year of use 1 and the annual budget"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Annual_booking_failures,
    ::testing::Values(
        Unbooked_case{"sync fails", [](test::Storage_state& state) { state.sync_fails = true; },
                      [](test::Storage_state& state) { state.sync_fails = false; }, true, 2,
                      "the budget storage cannot be written"},
        Unbooked_case{"create refused", [](test::Storage_state& state) { state.refused.insert("new"); },
                      [](test::Storage_state& state) { state.refused.clear(); }, false, 0,
                      "the budget storage cannot be written"},
        Unbooked_case{"entry unreadable", [](test::Storage_state& state) { state.unreadable.insert("new"); },
                      [](test::Storage_state&) {}, false, 0, "its budget storage entry cannot be read"}),
    [](const ::testing::TestParamInfo<Unbooked_case>& info) {
        std::string name = info.param.description;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(Annual_booking, RetryIsASyncOnlyWhileWritesAreNotDurable)
{
    const auto supervision = make_supervision(now);
    supervision->get_stats();

    supervision->retry_bookings();

    EXPECT_EQ(storage->calls, (std::vector<std::string>{"read booked", "update booked", "read new", "create new",
                                                        "sync"}));
}

TEST_F(Annual_booking, UpdateOfABookedApplicationThatIsNotDurableKeepsItsRecordFinal)
{
    storage->sync_fails = true;
    const auto supervision = make_supervision(now);

    const std::vector<Stat_record> records = supervision->get_stats();

    EXPECT_FALSE(records[0].provisional);
    EXPECT_EQ(records[0].acc_limits, (Limits{30, 60}));
}

TEST_F(Annual_booking, RetryBeforeTheFirstStatisticsDoesNothing)
{
    const auto supervision = make_supervision(now);

    supervision->retry_bookings();

    EXPECT_TRUE(storage->calls.empty());
}

constexpr std::int64_t latest_plausible = plausible_from + 25 * year;

struct Implausible_case {
    const char* description;
    std::int64_t time;
    std::string warning;
};

void PrintTo(const Implausible_case& implausible, std::ostream* out) { *out << implausible.description; }

class Annual_booking_implausible : public Annual_booking, public ::testing::WithParamInterface<Implausible_case> {};

TEST_P(Annual_booking_implausible, ClockAnswersFromTheStorageAndBooksOnceTheClockIsPlausible)
{
    const auto supervision = make_supervision(GetParam().time);
    ara::log::Log_capture capture;

    for (int request = 0; request < 2; ++request) {
        const std::vector<Stat_record> records = supervision->get_stats();
        ASSERT_EQ(records.size(), 2U);
        // As stored: year 2 with the budget of year 1 plus the annual one.
        EXPECT_EQ(records[0].years_in_use, 2U);
        EXPECT_EQ(records[0].acc_limits, (Limits{20, 40}));
        EXPECT_FALSE(records[0].provisional);
        EXPECT_EQ(records[1].years_in_use, 1U);
        EXPECT_EQ(records[1].acc_limits, (Limits{1, 2}));
        EXPECT_TRUE(records[1].provisional);
    }
    supervision->retry_bookings();
    EXPECT_EQ(storage->calls, (std::vector<std::string>{"read booked", "read new"})) << "nothing is booked";
    const std::vector<std::string> warned = warnings(capture);
    ASSERT_EQ(warned.size(), 2U);
    EXPECT_THAT(warned[0], StartsWith(GetParam().warning));
    EXPECT_EQ(warned[1], "Budget of application new is provisional: the clock is not plausible - answered with year "
                         "of use 1 and the annual budget");

    clock->store(static_cast<std::time_t>(now));
    const std::vector<Stat_record> records = supervision->get_stats();

    EXPECT_EQ(records[0].years_in_use, 3U);
    EXPECT_EQ(records[0].acc_limits, (Limits{30, 60}));
    EXPECT_FALSE(records[0].provisional);
    EXPECT_EQ(records[1].years_in_use, 1U);
    EXPECT_FALSE(records[1].provisional);
    EXPECT_EQ(storage->entries.at("new"), (Entry{now, {0, 0}, 1}));
    EXPECT_EQ(storage->entries.at("booked"), (Entry{now - 2 * year - 5, {20, 40}, 3}));
    EXPECT_EQ(storage->syncs, 1);
    EXPECT_EQ(warnings(capture).size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, Annual_booking_implausible,
    ::testing::Values(
        Implausible_case{"before_the_build", 1000, "Implausible clock: 1000 is before the build time: 1700000000"},
        Implausible_case{"a_second_before_the_build", plausible_from - 1,
                         "Implausible clock: 1699999999 is before the build time: 1700000000"},
        Implausible_case{"a_second_beyond_the_service_life", latest_plausible + 1,
                         "Implausible clock: " + std::to_string(latest_plausible + 1) +
                             " is after the latest plausible time: " + std::to_string(latest_plausible)},
        Implausible_case{"thirty_years_ahead", now + 30 * year,
                         "Implausible clock: " + std::to_string(now + 30 * year) +
                             " is after the latest plausible time: " + std::to_string(latest_plausible)}),
    [](const ::testing::TestParamInfo<Implausible_case>& info) { return std::string(info.param.description); });

// Twenty-five years after the build the clock is still plausible: the application is booked in its year 26.
TEST_F(Annual_booking, LatestPlausibleTimeStillBooks)
{
    storage->entries["booked"] = Entry{plausible_from, {10, 20}, 2};
    const auto supervision = make_supervision(latest_plausible);

    const std::vector<Stat_record> records = supervision->get_stats();

    EXPECT_EQ(records[0].years_in_use, 26U);
    EXPECT_FALSE(records[1].provisional);
    EXPECT_EQ(storage->entries.at("new").time_of_first_use, latest_plausible);
}

TEST_F(Annual_booking, PlausibleClockAtConstructionIsNotKept)
{
    int reads = 0;
    bool destroyed = false;
    Stats_annual_supervision supervision(provider, std::make_unique<test::Fake_storage>(storage),
                                         std::make_unique<test::Fake_time>(plausible_from, reads, destroyed),
                                         plausible_from);
    EXPECT_TRUE(destroyed);

    supervision.get_stats();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(storage->entries.at("new").time_of_first_use, plausible_from);
}

// Without a floor of its own, the supervision takes the build time, and the ceiling 25 years after it.
TEST_F(Annual_booking, BuildTimeIsTheDefaultFloorAndTheCeilingFollowsIt)
{
    const std::int64_t ceiling = build_info::build_time + 25 * year;
    for (const std::int64_t time : {build_info::build_time - 1, build_info::build_time, ceiling, ceiling + 1}) {
        const bool plausible = time >= build_info::build_time && time <= ceiling;
        auto fresh = std::make_shared<test::Storage_state>();
        clock->store(static_cast<std::time_t>(time));
        Stats_annual_supervision supervision(provider, std::make_unique<test::Fake_storage>(fresh),
                                             std::make_unique<test::Settable_time>(clock));
        const std::vector<Stat_record> records = supervision.get_stats();
        ASSERT_EQ(records.size(), 2U);
        EXPECT_EQ(records[1].provisional, !plausible) << time;
        EXPECT_EQ(fresh->entries.count("new"), plausible ? 1U : 0U) << time;
    }
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
