#include "supervision/persistent_storage.hpp"

#include "platform/log/log_capture.hpp"
#include "platform/per/exceptions.hpp"
#include "platform/per/key_value_storage.hpp"
#include "build_info/build_info.hpp"
#include "supervision/stats_annual_supervision.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "test/platform_per/state_directory.hpp"
#include "test/support/read_only_mount.hpp"
#include "test/supervision/supervision_fakes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace flashtally {
namespace diagnostics {
namespace {

using Entry = Persistent_storage_if::Entry;
using Booking_state = Persistent_storage_if::Booking_state;
using ara::log::LogLevel;
using ara::per::KeyValueStorage;
using ara::per::KvsType;
using ara::per::Open_mode;

const std::array<std::uint8_t, 32> example_bytes{0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0,
                                                 0x02, 0,    0, 0, 0, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0};
const Entry example_entry{256, {1, 2}, 3};

std::vector<std::string> warnings(const ara::log::Log_capture& capture)
{
    std::vector<std::string> texts;
    for (const ara::log::Log_record& record : capture.records(ara::log::default_context_id())) {
        if (record.level == LogLevel::kWarn) {
            texts.push_back(record.text());
        }
    }
    return texts;
}

class Budget_storage : public ::testing::Test {
protected:
    KeyValueStorage open_kvs(Open_mode mode = Open_mode::kRecover) const
    {
        return KeyValueStorage(directory.path(), budget_storage_name, mode);
    }

    std::unique_ptr<Persistent_storage> open_storage() const
    {
        return std::make_unique<Persistent_storage>(open_kvs());
    }

    // Stores raw values behind the budget storage's back.
    void put_raw(const std::string& key, const KvsType& value) const
    {
        KeyValueStorage kvs = open_kvs();
        kvs.SetValue(key, value);
        kvs.SyncToStorage();
    }

    std::string file_path() const { return directory.path_of(std::string(budget_storage_name) + ".kvs"); }

    ino_t file_inode() const
    {
        struct stat status {};
        return ::stat(file_path().c_str(), &status) == 0 ? status.st_ino : 0;
    }

    test::State_directory directory;
};

TEST_F(Budget_storage, ExampleEntryIsStoredAsItsThirtyTwoBytes)
{
    auto storage = open_storage();
    storage->create("app", example_entry);
    storage->sync_to_storage();
    storage.reset();

    const KeyValueStorage kvs = open_kvs(Open_mode::kReadOnly);
    std::array<std::uint8_t, 32> stored{};
    kvs.GetValue("app").GetBinary(stored.data(), stored.size());
    EXPECT_EQ(stored, example_bytes);
    EXPECT_EQ(encode_entry(example_entry), example_bytes);
}

TEST_F(Budget_storage, ReservedBytesAreNotInterpreted)
{
    std::array<std::uint8_t, 32> bytes = example_bytes;
    bytes[28] = 0xDE;
    bytes[29] = 0xAD;
    bytes[31] = 0xFF;
    put_raw("app", KvsType(bytes.data(), bytes.size()));
    const auto storage = open_storage();
    ara::log::Log_capture capture;

    EXPECT_EQ(storage->read("app"), boost::optional<Entry>(example_entry));

    const auto records = capture.records(ara::log::default_context_id());
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, LogLevel::kDebug);
    EXPECT_EQ(records[0].text(),
              "Read for key: app time of first use: 256 soft limit: 1 hard limit: 2 years in use: 3");
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(records[0].pieces.at(3)));
    EXPECT_TRUE(std::holds_alternative<std::uint32_t>(records[0].pieces.at(9)));
}

TEST_F(Budget_storage, ExtremeValuesSurviveTheRoundTrip)
{
    const Entry extreme{-1, {std::numeric_limits<std::uint64_t>::max(), 0x0102030405060708}, 0xFFFFFFFF};
    EXPECT_EQ(decode_entry(encode_entry(extreme)), extreme);
    const Entry negative{std::numeric_limits<std::int64_t>::min(), {0, 1}, 0};
    EXPECT_EQ(decode_entry(encode_entry(negative)), negative);
}

TEST_F(Budget_storage, ReadOfAMissingKeyIsSilent)
{
    const auto storage = open_storage();
    ara::log::Log_capture capture;

    EXPECT_EQ(storage->read("never"), boost::none);
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(Budget_storage, CreateDoesNotReplaceAnExistingEntry)
{
    auto storage = open_storage();
    storage->create("app", example_entry);
    ara::log::Log_capture capture;

    storage->create("app", Entry{999, {7, 7}, 9});

    EXPECT_EQ(warnings(capture), std::vector<std::string>{"Trying to create entry with existing key"});
    EXPECT_EQ(storage->read("app"), boost::optional<Entry>(example_entry));
}

TEST_F(Budget_storage, UpdateOfAMissingEntryStoresNothing)
{
    auto storage = open_storage();
    ara::log::Log_capture capture;

    storage->update("app", example_entry);
    storage->sync_to_storage();

    EXPECT_EQ(warnings(capture), std::vector<std::string>{"Trying to update not created entry"});
    EXPECT_EQ(storage->read("app"), boost::none);
    EXPECT_FALSE(std::filesystem::exists(file_path()));
}

TEST_F(Budget_storage, UpdateReplacesAnExistingEntry)
{
    auto storage = open_storage();
    storage->create("app", example_entry);
    const Entry updated{256, {11, 22}, 4};
    ara::log::Log_capture capture;

    storage->update("app", updated);

    EXPECT_TRUE(warnings(capture).empty());
    EXPECT_EQ(storage->read("app"), boost::optional<Entry>(updated));
    EXPECT_THAT(capture.records().front().text(),
                "Write for key: app time of first use: 256 soft limit: 11 hard limit: 22 years in use: 4");
}

TEST_F(Budget_storage, WritesBecomeDurableOnlyBySync)
{
    auto storage = open_storage();
    storage->create("app", example_entry);
    EXPECT_EQ(open_storage()->read("app"), boost::none);

    storage->sync_to_storage();
    EXPECT_EQ(open_storage()->read("app"), boost::optional<Entry>(example_entry));
}

TEST_F(Budget_storage, SyncBeforeAnyWriteDoesNotTouchTheStorage)
{
    auto storage = open_storage();
    storage->update("app", example_entry);  // refused, so nothing was written

    storage->sync_to_storage();

    EXPECT_FALSE(std::filesystem::exists(file_path()));
}

TEST_F(Budget_storage, EverySyncAfterAWriteSyncs)
{
    auto storage = open_storage();
    storage->create("app", example_entry);
    storage->sync_to_storage();
    const ino_t first = file_inode();
    ASSERT_NE(first, 0U);

    storage->sync_to_storage();

    // Each sync puts a new file in place; the old one stays as the previous generation.
    EXPECT_NE(file_inode(), first);
}

TEST_F(Budget_storage, UnreadableValueIsNeitherUsedNorReplaced)
{
    const std::array<std::uint8_t, 31> short_value{};
    put_raw("app", KvsType(short_value.data(), short_value.size()));
    auto storage = open_storage();
    ara::log::Log_capture capture;

    EXPECT_EQ(storage->read("app"), boost::none);
    storage->create("app", example_entry);

    const std::vector<std::string> texts = warnings(capture);
    ASSERT_EQ(texts.size(), 3U);
    EXPECT_EQ(texts[0], "Exception caught during kvs_db readout");
    EXPECT_EQ(texts[1], "ExceptionLogicError: Binary value has 31 bytes, not 32 caught");
    EXPECT_EQ(texts[2], "Trying to create entry with existing key");
    EXPECT_EQ(open_kvs().GetValue("app").GetSize(), 31U);
}

TEST_F(Budget_storage, FailedWriteIsLoggedAndLeavesNothingToSync)
{
    auto storage = open_storage();
    ara::log::Log_capture capture;

    storage->create(std::string(ara::per::Kvs_limits::max_key_size + 1, 'k'), example_entry);
    storage->sync_to_storage();

    const std::vector<std::string> texts = warnings(capture);
    ASSERT_EQ(texts.size(), 2U);
    EXPECT_EQ(texts[0], "Exception caught during kvs_db write");
    EXPECT_THAT(texts[1], ::testing::StartsWith("ExceptionLogicError: Key of 16777217 bytes exceeds the limit"));
    EXPECT_FALSE(std::filesystem::exists(file_path()));
}

TEST_F(Budget_storage, FailedSyncIsLoggedAndRetriedByTheNextSync)
{
    auto storage = open_storage();
    storage->create("app", example_entry);
    // A plain file where the storage directory was makes the sync fail.
    const std::string moved = directory.path() + ".moved";
    std::filesystem::rename(directory.path(), moved);
    { std::ofstream blocker(directory.path()); }
    ara::log::Log_capture capture;

    storage->sync_to_storage();

    const std::vector<std::string> texts = warnings(capture);
    ASSERT_EQ(texts.size(), 2U);
    EXPECT_EQ(texts[0], "Exception caught during sync_to_storage");
    EXPECT_THAT(texts[1], ::testing::StartsWith("ExceptionPhysicalStorageError:"));

    std::filesystem::remove(directory.path());
    std::filesystem::rename(moved, directory.path());
    capture.clear();
    storage->sync_to_storage();
    EXPECT_TRUE(warnings(capture).empty());
    EXPECT_EQ(open_storage()->read("app"), boost::optional<Entry>(example_entry));
}

TEST_F(Budget_storage, EntriesAreBookedOnceDurableAndAnUnreadableOneIsToldApart)
{
    put_raw("stored", KvsType(example_bytes.data(), example_bytes.size()));
    const std::array<std::uint8_t, 31> short_value{};
    put_raw("unreadable", KvsType(short_value.data(), short_value.size()));
    auto storage = open_storage();

    EXPECT_EQ(storage->booking_state("stored"), Booking_state::booked);
    EXPECT_EQ(storage->booking_state("unreadable"), Booking_state::unreadable);
    EXPECT_EQ(storage->booking_state("absent"), Booking_state::not_durable);
    storage->create("fresh", example_entry);
    EXPECT_EQ(storage->booking_state("fresh"), Booking_state::not_durable) << "in memory only";
    storage->sync_to_storage();
    EXPECT_EQ(storage->booking_state("fresh"), Booking_state::booked);
}

// The longest name and many applications, as large statistics replies carry them, are booked and read back.
struct Large_booking_case {
    const char* description;
    std::size_t applications;
    std::size_t name_length;
};

class Budget_storage_large : public Budget_storage, public ::testing::WithParamInterface<Large_booking_case> {
protected:
    std::string name_of(std::size_t index) const
    {
        std::string name = "app-" + std::to_string(index);
        name.resize(std::max(name.size(), GetParam().name_length), 'n');
        return name;
    }
};

TEST_P(Budget_storage_large, AreBookedAndReadBack)
{
    {
        auto storage = open_storage();
        for (std::size_t index = 0; index < GetParam().applications; ++index) {
            storage->create(name_of(index), Entry{static_cast<std::int64_t>(index), {1, 2}, 1});
        }
        storage->sync_to_storage();
        EXPECT_EQ(storage->booking_state(name_of(GetParam().applications - 1)), Booking_state::booked);
    }
    const auto reopened = open_storage();
    for (std::size_t index = 0; index < GetParam().applications; ++index) {
        const Entry expected{static_cast<std::int64_t>(index), {1, 2}, 1};
        ASSERT_EQ(reopened->read(name_of(index)), boost::optional<Entry>(expected)) << index;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Budget_storage_large,
                         ::testing::Values(Large_booking_case{"five_thousand_applications", 5000, 0},
                                           Large_booking_case{"name_of_2000_bytes", 1, 2000},
                                           Large_booking_case{"name_filling_a_reply_of_the_default_size", 1,
                                                              tov::com::runtime::Someip_settings().max_message_size -
                                                                  4 - 76}),
                         [](const ::testing::TestParamInfo<Large_booking_case>& info) {
                             return std::string(info.param.description);
                         });

TEST_F(Budget_storage, ReadOnlyDirectoryKeepsTheEntriesInMemoryAndTheRetryBooksThem)
{
    put_raw("stored", KvsType(example_bytes.data(), example_bytes.size()));
    boost::optional<flashtally::testing::Read_only_mount> read_only;
    read_only.emplace(directory.path());
    if (!read_only->available()) {
        GTEST_SKIP() << "read-only mount unavailable: " << read_only->why();
    }
    ara::log::Log_capture capture;
    auto storage = open_storage();
    EXPECT_EQ(storage->read("stored"), boost::optional<Entry>(example_entry));

    storage->create("fresh", example_entry);
    storage->sync_to_storage();
    storage->retry_sync();
    storage->retry_sync();

    EXPECT_EQ(storage->booking_state("fresh"), Booking_state::not_durable);
    EXPECT_EQ(storage->booking_state("stored"), Booking_state::booked);
    const std::vector<std::string> texts = warnings(capture);
    ASSERT_EQ(texts.size(), 2U) << "the retries warn no more";
    EXPECT_EQ(texts[0], "Exception caught during sync_to_storage");
    EXPECT_THAT(texts[1], ::testing::HasSubstr("Read-only file system"));

    read_only.reset();
    storage->retry_sync();
    EXPECT_EQ(storage->booking_state("fresh"), Booking_state::booked);
    EXPECT_EQ(open_storage()->read("fresh"), boost::optional<Entry>(example_entry));
}

struct Classified_case {
    std::exception_ptr exception;
    std::string expected;
};

class Kvs_exception_log : public ::testing::TestWithParam<Classified_case> {};

TEST_P(Kvs_exception_log, ClassifiesTheFailure)
{
    ara::log::Log_capture capture;

    log_kvs_exception(GetParam().exception);

    EXPECT_EQ(warnings(capture), std::vector<std::string>{GetParam().expected});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Kvs_exception_log,
    ::testing::Values(
        Classified_case{std::make_exception_ptr(ara::per::ExceptionLogicError("bad type")),
                        "ExceptionLogicError: bad type caught"},
        Classified_case{std::make_exception_ptr(ara::per::ExceptionStorageLocationNotFound("no dir")),
                        "ExceptionStorageLocationNotFound: no dir caught"},
        Classified_case{std::make_exception_ptr(ara::per::ExceptionPhysicalStorageError("eio")),
                        "ExceptionPhysicalStorageError: eio caught"},
        Classified_case{std::make_exception_ptr(std::logic_error("plain logic")),
                        "Exception: plain logic caught at KVS access"},
        Classified_case{std::make_exception_ptr(std::runtime_error("other")), "Exception: other caught at KVS access"},
        Classified_case{std::make_exception_ptr(42), "Unknown exception caught at KVS access"},
        Classified_case{std::exception_ptr(), "Unknown exception caught at KVS access"}));

// The supervision with the real budget storage, across restarts.
TEST_F(Budget_storage, YearsOfUseSurviveRestarts)
{
    const std::int64_t first_start = build_info::build_time + 1000;
    const auto run = [this](std::int64_t now) {
        auto provider = std::make_shared<test::Mock_io_stats_provider>();
        EXPECT_CALL(*provider, get_KVS_statistics())
            .WillOnce(::testing::Return(test::Io_stats{{"key", test::make_stat("app", 10, 20)}}));
        int time_reads = 0;
        bool time_destroyed = false;
        Stats_annual_supervision supervision(
            provider, open_storage(),
            std::make_unique<test::Fake_time>(static_cast<std::time_t>(now), time_reads, time_destroyed));
        const std::vector<Stat_record> records = supervision.get_stats();
        EXPECT_EQ(records.size(), 1U);
        return records.empty() ? Stat_record{} : records.front();
    };

    EXPECT_EQ(run(first_start).years_in_use, 1U);
    EXPECT_EQ(run(first_start + 1000).years_in_use, 1U);
    const Stat_record third_year = run(first_start + 2 * Stats_annual_supervision::seconds_per_year + 5);
    EXPECT_EQ(third_year.years_in_use, 3U);
    EXPECT_EQ(third_year.acc_limits, (Limits{30, 60}));
    EXPECT_EQ(open_storage()->read("app"), boost::optional<Entry>(Entry{first_start, {20, 40}, 3}));
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
