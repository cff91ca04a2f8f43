#include "supervision/stats_annual_supervision.hpp"

#include "binding/core/transport_exception.hpp"
#include "platform/log/log_capture.hpp"
#include "test/supervision/supervision_fakes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace flashtally {
namespace diagnostics {
namespace {

using test::Io_stats;
using test::log_texts;
using test::make_stat;
using ::testing::Return;
using ::testing::Throw;
using Entry = Persistent_storage_if::Entry;

constexpr std::int64_t now = 1700000000;
constexpr std::int64_t year = Stats_annual_supervision::seconds_per_year;
// Clock readings from here on count as plausible in these tests.
constexpr std::int64_t plausible_from = now - 10 * year;
constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();

class Annual_supervision : public ::testing::Test {
protected:
    std::unique_ptr<Stats_annual_supervision> make_supervision(std::int64_t time = now)
    {
        return std::make_unique<Stats_annual_supervision>(
            provider, std::make_unique<test::Fake_storage>(storage),
            std::make_unique<test::Fake_time>(static_cast<std::time_t>(time), time_reads, time_destroyed),
            plausible_from);
    }

    std::shared_ptr<test::Mock_io_stats_provider> provider = std::make_shared<test::Mock_io_stats_provider>();
    std::shared_ptr<test::Storage_state> storage = std::make_shared<test::Storage_state>();
    int time_reads{0};
    bool time_destroyed{false};
};

TEST_F(Annual_supervision, ConstructionReadsTheClockOnceAndTouchesNothingElse)
{
    EXPECT_CALL(*provider, get_KVS_statistics()).Times(0);

    const auto supervision = make_supervision();

    EXPECT_EQ(time_reads, 1);
    EXPECT_TRUE(time_destroyed);
    EXPECT_EQ(storage->total_reads(), 0);
    EXPECT_EQ(storage->syncs, 0);
}

TEST(Years_limits, DefaultIsZero)
{
    const Stats_annual_supervision::Years_limits years_limits{};
    EXPECT_EQ(years_limits.years_in_use, 0U);
    EXPECT_EQ(years_limits.acc_limits, (Limits{0, 0}));
}

struct Year_case {
    const char* description;
    boost::optional<Entry> stored;
    Entry expected_stored;
    std::uint32_t expected_year;
    Limits expected_acc;
    std::vector<std::string> expected_warnings;
    std::string expected_debug;
};

void PrintTo(const Year_case& test_case, std::ostream* out) { *out << test_case.description; }

class Annual_supervision_years : public Annual_supervision, public ::testing::WithParamInterface<Year_case> {};

TEST_P(Annual_supervision_years, BooksTheYearOfUse)
{
    const Year_case& test_case = GetParam();
    if (test_case.stored) {
        storage->entries["app"] = *test_case.stored;
    }
    EXPECT_CALL(*provider, get_KVS_statistics()).WillRepeatedly(Return(Io_stats{{"key", make_stat("app", 10, 20)}}));
    const auto supervision = make_supervision();
    ara::log::Log_capture capture;

    const std::vector<Stat_record> records = supervision->get_stats();

    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].years_in_use, test_case.expected_year);
    EXPECT_EQ(records[0].acc_limits, test_case.expected_acc);
    EXPECT_EQ(records[0].year_limits, (Limits{10, 20}));
    EXPECT_EQ(storage->entries.at("app"), test_case.expected_stored);
    const bool changed = !test_case.stored || !(*test_case.stored == test_case.expected_stored);
    EXPECT_EQ(storage->writes["app"], changed ? 1 : 0);
    EXPECT_EQ(storage->syncs, 1);
    EXPECT_EQ(log_texts(capture, ara::log::LogLevel::kWarn), test_case.expected_warnings);
    EXPECT_THAT(log_texts(capture, ara::log::LogLevel::kDebug), ::testing::Contains(test_case.expected_debug));

    // The booking flashtally-budget shows as the budget in force now is the same.
    const auto booking = Stats_annual_supervision::book(test_case.stored, now, Limits{10, 20});
    EXPECT_EQ(booking.in_force.years_in_use, records[0].years_in_use);
    EXPECT_EQ(booking.in_force.acc_limits, records[0].acc_limits);
    EXPECT_EQ(booking.to_store.has_value(), changed);
    EXPECT_TRUE(!changed || *booking.to_store == test_case.expected_stored);

    // Later requests only read: same result, no further storage use.
    EXPECT_EQ(supervision->get_stats(), records);
    EXPECT_EQ(storage->reads["app"], 1);
    EXPECT_EQ(storage->syncs, 1);
}

const std::string set_debug_4 = "Set years in use: 4 acc soft limit: 40 acc hard limit: 80 for application: app";

INSTANTIATE_TEST_SUITE_P(
    Cases, Annual_supervision_years,
    ::testing::Values(
        Year_case{"new application",
                  boost::none,
                  {now, {0, 0}, 1},
                  1,
                  {10, 20},
                  {},
                  "Init years in use: 1 acc soft limit: 10 acc hard limit: 20 for application: app"},
        Year_case{"within the first year",
                  Entry{now - 100, {0, 0}, 1},
                  {now - 100, {0, 0}, 1},
                  1,
                  {10, 20},
                  {},
                  "Set years in use: 1 acc soft limit: 10 acc hard limit: 20 for application: app"},
        Year_case{"exactly one year later",
                  Entry{now - year, {0, 0}, 1},
                  {now - year, {10, 20}, 2},
                  2,
                  {20, 40},
                  {},
                  "Set years in use: 2 acc soft limit: 20 acc hard limit: 40 for application: app"},
        Year_case{"one second short of a year",
                  Entry{now - year + 1, {0, 0}, 1},
                  {now - year + 1, {0, 0}, 1},
                  1,
                  {10, 20},
                  {},
                  "Set years in use: 1 acc soft limit: 10 acc hard limit: 20 for application: app"},
        Year_case{"second year already booked",
                  Entry{now - year - 5, {10, 20}, 2},
                  {now - year - 5, {10, 20}, 2},
                  2,
                  {20, 40},
                  {},
                  "Set years in use: 2 acc soft limit: 20 acc hard limit: 40 for application: app"},
        Year_case{"missed years are booked",
                  Entry{now - year * 7 / 2, {10, 20}, 2},
                  {now - year * 7 / 2, {30, 60}, 4},
                  4,
                  {40, 80},
                  {},
                  set_debug_4},
        Year_case{"clock behind the first use",
                  Entry{now + 50, {30, 60}, 4},
                  {now + 50, {30, 60}, 4},
                  4,
                  {40, 80},
                  {"Current time: 1700000000 is smaller than persisted time of first use: 1700000050",
                   "Persisted years in use: 4 will be used due to negative time difference"},
                  set_debug_4},
        Year_case{"clock moved back two years",
                  Entry{now - 2 * year, {30, 60}, 4},
                  {now - 2 * year, {30, 60}, 4},
                  4,
                  {40, 80},
                  {"Persisted years in use: 4 will be used due to negative time difference"},
                  set_debug_4},
        Year_case{"accumulated budget saturates",
                  Entry{now - year, {max - 5, 0}, 1},
                  {now - year, {max, 20}, 2},
                  2,
                  {max, 40},
                  {"Max limit exceedance with values: 18446744073709551610 and 10",
                   "Max limit exceedance with values: 18446744073709551615 and 10"},
                  "Set years in use: 2 acc soft limit: 18446744073709551615 acc hard limit: 40 for application: app"},
        // The difference is taken modulo 2^32: 1700000000 s, 53 completed years.
        Year_case{"far-off stored time",
                  Entry{std::numeric_limits<std::int64_t>::min(), {0, 0}, 1},
                  {std::numeric_limits<std::int64_t>::min(), {530, 1060}, 54},
                  54,
                  {540, 1080},
                  {},
                  "Set years in use: 54 acc soft limit: 540 acc hard limit: 1080 for application: app"}));

TEST_F(Annual_supervision, LogPiecesCarryTheirTypes)
{
    storage->entries["app"] = Entry{now + 50, {30, 60}, 4};
    EXPECT_CALL(*provider, get_KVS_statistics()).WillOnce(Return(Io_stats{{"key", make_stat("app", 10, 20)}}));
    const auto supervision = make_supervision();
    ara::log::Log_capture capture;

    supervision->get_stats();

    const std::vector<ara::log::Log_record> records = capture.records(ara::log::default_context_id());
    ASSERT_GE(records.size(), 3U);
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(records[0].pieces.at(1)));
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(records[0].pieces.at(3)));
    EXPECT_TRUE(std::holds_alternative<std::uint32_t>(records[1].pieces.at(1)));
    const ara::log::Log_record& set = records[2];
    ASSERT_EQ(set.pieces.size(), 8U);
    EXPECT_TRUE(std::holds_alternative<std::uint32_t>(set.pieces[1]));
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(set.pieces[3]));
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(set.pieces[5]));
}

TEST_F(Annual_supervision, InitMessageCarriesTheYearAsUnsigned32Bits)
{
    EXPECT_CALL(*provider, get_KVS_statistics()).WillOnce(Return(Io_stats{{"key", make_stat("app", 10, 20)}}));
    const auto supervision = make_supervision();
    ara::log::Log_capture capture;

    supervision->get_stats();

    const std::vector<ara::log::Log_record> records = capture.records(ara::log::default_context_id());
    ASSERT_EQ(records.size(), 1U);
    ASSERT_EQ(records[0].pieces.size(), 8U);
    EXPECT_EQ(records[0].level, ara::log::LogLevel::kDebug);
    EXPECT_TRUE(std::holds_alternative<std::uint32_t>(records[0].pieces[1]));
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(records[0].pieces[3]));
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(records[0].pieces[5]));
    EXPECT_TRUE(std::holds_alternative<std::string>(records[0].pieces[7]));
}

TEST_F(Annual_supervision, StorageIsUsedApplicationByApplicationAndSyncedOnceAtTheEnd)
{
    storage->entries["booked"] = Entry{now - year, {0, 0}, 1};
    storage->entries["current"] = Entry{now - 100, {0, 0}, 1};
    EXPECT_CALL(*provider, get_KVS_statistics())
        .WillRepeatedly(Return(Io_stats{{"a", make_stat("new", 10, 20)},
                                        {"b", make_stat("booked", 10, 20)},
                                        {"c", make_stat("current", 10, 20)}}));
    const auto supervision = make_supervision();

    supervision->get_stats();
    supervision->get_stats();

    EXPECT_EQ(storage->calls, (std::vector<std::string>{"read new", "create new", "read booked", "update booked",
                                                        "read current", "sync"}));
}

TEST_F(Annual_supervision, RecordsFollowTheKeyOrderAndUseTheApplicationName)
{
    Io_stats stats{{"k2", make_stat("alpha", 1, 2)}, {"k1", make_stat("zulu", 3, 4)}, {"k3", make_stat("mike", 5, 6)}};
    stats["k1"].total_write = 77;
    EXPECT_CALL(*provider, get_KVS_statistics()).WillOnce(Return(stats));
    const auto supervision = make_supervision();

    const std::vector<Stat_record> records = supervision->get_stats();

    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].app_name, "zulu");
    EXPECT_EQ(records[1].app_name, "alpha");
    EXPECT_EQ(records[2].app_name, "mike");
    const Stat_record expected{"zulu", 2, 3, 77, 6, {3, 4}, {3, 4}, 1};
    EXPECT_EQ(records[0], expected);
    EXPECT_EQ(storage->entries.count("zulu"), 1U);
    EXPECT_EQ(storage->entries.count("k1"), 0U);
}

// Later requests may bring the applications in another order, under other keys, with some added or gone: every
// record still carries the budget booked for its own name.
TEST_F(Annual_supervision, LaterRequestsGetTheBudgetBookedForEachName)
{
    const Io_stats booked{
        {"k1", make_stat("a", 10, 20)}, {"k2", make_stat("b", 30, 40)}, {"k3", make_stat("c", 50, 60)}};
    const Limits none{0, 0};
    const std::map<std::string, Limits> acc{{"a", {10, 20}}, {"b", {30, 40}}, {"c", {50, 60}}, {"x", none}};
    const std::vector<Io_stats> requests{
        booked,
        {{"k0", make_stat("x", 1, 1)}, {"k1", make_stat("a", 1, 1)}, {"k2", make_stat("b", 1, 1)},
         {"k3", make_stat("c", 1, 1)}},
        {{"k1", make_stat("a", 1, 1)}, {"k3", make_stat("c", 1, 1)}},
        {{"k1", make_stat("c", 1, 1)}, {"k2", make_stat("a", 1, 1)}, {"k3", make_stat("b", 1, 1)}},
        {{"k1", make_stat("a", 1, 1)}, {"k2", make_stat("x", 1, 1)}, {"k3", make_stat("a", 1, 1)},
         {"k4", make_stat("c", 1, 1)}},
    };
    auto& expected_call = EXPECT_CALL(*provider, get_KVS_statistics());
    expected_call.WillOnce(Return(booked));
    for (const Io_stats& request : requests) {
        expected_call.WillOnce(Return(request));
    }
    const auto supervision = make_supervision();
    supervision->get_stats();

    for (const Io_stats& request : requests) {
        ara::log::Log_capture capture;
        const std::vector<Stat_record> records = supervision->get_stats();

        ASSERT_EQ(records.size(), request.size());
        std::vector<std::string> missing;
        auto entry = request.begin();
        for (const Stat_record& record : records) {
            EXPECT_EQ(record.app_name, entry->second.app_name);
            EXPECT_EQ(record.acc_limits, acc.at(record.app_name)) << record.app_name;
            EXPECT_EQ(record.years_in_use, record.app_name == "x" ? 0U : 1U) << record.app_name;
            EXPECT_EQ(record.year_limits, (Limits{entry->second.soft_limit, entry->second.hard_limit}));
            if (record.app_name == "x") {
                missing.push_back("Missing years in use and limits for application id: x");
            }
            ++entry;
        }
        EXPECT_EQ(log_texts(capture, ara::log::LogLevel::kWarn), missing);
    }
}

TEST_F(Annual_supervision, TransportFailureIsLoggedAndInitialisationWaitsForTheNextSuccess)
{
    EXPECT_CALL(*provider, get_KVS_statistics())
        .WillOnce(Throw(tov::com::Transport_exception(138)))
        .WillOnce(Return(Io_stats{{"key", make_stat("app", 10, 20)}}));
    const auto supervision = make_supervision();
    ara::log::Log_capture capture;

    EXPECT_TRUE(supervision->get_stats_safe().empty());

    const std::vector<ara::log::Log_record> records = capture.records(ara::log::default_context_id());
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, ara::log::LogLevel::kWarn);
    EXPECT_EQ(records[0].text(), "Runtime exception caught at statistics readout: Transport exception err code: 138");
    EXPECT_TRUE(std::holds_alternative<std::uint8_t>(records[0].pieces.at(3)));
    EXPECT_EQ(storage->total_reads(), 0);
    EXPECT_EQ(storage->syncs, 0);

    const std::vector<Stat_record> later = supervision->get_stats_safe();
    ASSERT_EQ(later.size(), 1U);
    EXPECT_EQ(later[0].years_in_use, 1U);
    EXPECT_EQ(storage->syncs, 1);
}

TEST_F(Annual_supervision, OtherFailuresAreLoggedAsUnknown)
{
    EXPECT_CALL(*provider, get_KVS_statistics()).WillOnce(Throw(std::runtime_error("boom")));
    const auto supervision = make_supervision();
    ara::log::Log_capture capture;

    EXPECT_TRUE(supervision->get_stats_safe().empty());

    EXPECT_EQ(log_texts(capture, ara::log::LogLevel::kWarn),
              std::vector<std::string>{"Unknown exception caught at statistics readout"});
}

TEST_F(Annual_supervision, GetStatsPassesTheFailureOn)
{
    EXPECT_CALL(*provider, get_KVS_statistics()).WillOnce(Throw(tov::com::Transport_exception(0xFF)));
    const auto supervision = make_supervision();

    try {
        supervision->get_stats();
        FAIL() << "no exception";
    } catch (const tov::com::Transport_exception& exception) {
        EXPECT_EQ(exception.error_code(), 0xFF);
    }
    EXPECT_EQ(storage->total_reads(), 0);
}

TEST_F(Annual_supervision, EmptyFirstStatisticsLeaveEveryApplicationWithoutBudget)
{
    EXPECT_CALL(*provider, get_KVS_statistics())
        .WillOnce(Return(Io_stats{}))
        .WillRepeatedly(Return(Io_stats{{"a", make_stat("one", 10, 20)}, {"b", make_stat("two", 1, 2)}}));
    const auto supervision = make_supervision();

    EXPECT_TRUE(supervision->get_stats().empty());
    for (int request = 0; request < 2; ++request) {
        ara::log::Log_capture capture;
        const std::vector<Stat_record> records = supervision->get_stats();
        ASSERT_EQ(records.size(), 2U);
        for (const Stat_record& record : records) {
            EXPECT_EQ(record.years_in_use, 0U);
            EXPECT_EQ(record.acc_limits, (Limits{0, 0}));
        }
        EXPECT_EQ(records[1].year_limits, (Limits{1, 2}));
        EXPECT_EQ(log_texts(capture, ara::log::LogLevel::kWarn),
                  (std::vector<std::string>{"Missing years in use and limits for application id: one",
                                            "Missing years in use and limits for application id: two"}));
    }
    EXPECT_EQ(storage->total_reads(), 0);
    EXPECT_TRUE(storage->entries.empty());
}

TEST_F(Annual_supervision, ApplicationFirstSeenAfterTheInitialisationGetsNoBudget)
{
    EXPECT_CALL(*provider, get_KVS_statistics())
        .WillOnce(Return(Io_stats{{"a", make_stat("one", 10, 20)}}))
        .WillOnce(Return(Io_stats{{"a", make_stat("one", 10, 20)}, {"b", make_stat("two", 1, 2)}}));
    const auto supervision = make_supervision();

    supervision->get_stats();
    const std::vector<Stat_record> records = supervision->get_stats();

    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].years_in_use, 1U);
    EXPECT_EQ(records[1].years_in_use, 0U);
    EXPECT_EQ(storage->entries.count("two"), 0U);
}

TEST_F(Annual_supervision, InitialisationLeftByAnExceptionRunsAgain)
{
    int failures_left = 1;
    storage->on_read = [&failures_left](const std::string&) {
        if (failures_left-- > 0) {
            throw std::runtime_error("storage unavailable");
        }
    };
    EXPECT_CALL(*provider, get_KVS_statistics()).WillRepeatedly(Return(Io_stats{{"key", make_stat("app", 10, 20)}}));
    const auto supervision = make_supervision();

    EXPECT_THROW(supervision->get_stats(), std::runtime_error);
    EXPECT_EQ(storage->syncs, 0);

    const std::vector<Stat_record> records = supervision->get_stats();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].years_in_use, 1U);
    EXPECT_EQ(storage->syncs, 1);
    EXPECT_EQ(storage->writes["app"], 1);
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
