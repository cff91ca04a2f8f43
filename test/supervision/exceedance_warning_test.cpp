// The warning on the statistics context the first time in a run that an application writes more than its
// accumulated soft budget.
#include "supervision/stats_annual_supervision.hpp"

#include "platform/log/log_capture.hpp"
#include "test/supervision/supervision_fakes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace {

using test::Io_stats;
using test::make_stat;
using ::testing::Return;

constexpr std::int64_t now = 1700000000;

zel::persistency::KVS_io_stat stat_with_writes(const std::string& name, std::uint64_t soft, std::uint64_t written)
{
    zel::persistency::KVS_io_stat stat = make_stat(name, soft, 2 * soft);
    stat.total_write = written;
    return stat;
}

class Exceedance_warning_test : public ::testing::Test {
protected:
    std::unique_ptr<Stats_annual_supervision> make_supervision()
    {
        return std::make_unique<Stats_annual_supervision>(
            provider, std::make_unique<test::Fake_storage>(storage),
            std::make_unique<test::Fake_time>(static_cast<std::time_t>(now), time_reads, time_destroyed), now);
    }

    // Every message on the statistics context, with its level.
    std::vector<std::string> data_messages() const
    {
        std::vector<std::string> texts;
        for (const ara::log::Log_record& record : capture.records("DATA")) {
            texts.push_back((record.level == ara::log::LogLevel::kWarn ? "warn " : "other ") + record.text());
        }
        return texts;
    }

    std::shared_ptr<test::Mock_io_stats_provider> provider = std::make_shared<test::Mock_io_stats_provider>();
    std::shared_ptr<test::Storage_state> storage = std::make_shared<test::Storage_state>();
    int time_reads{0};
    bool time_destroyed{false};
    ara::log::Log_capture capture;
};

TEST_F(Exceedance_warning_test, WarnsOncePerApplicationNamingItsWritesBudgetAndYear)
{
    // Year 3: two years booked with the annual budget 4 before this one.
    storage->entries["over"] = Persistent_storage_if::Entry{now - 2 * Stats_annual_supervision::seconds_per_year - 9,
                                                             {8, 16}, 3};
    EXPECT_CALL(*provider, get_KVS_statistics())
        .WillRepeatedly(Return(Io_stats{{"a", stat_with_writes("over", 4, 13)},
                                        {"b", stat_with_writes("equal", 5, 5)},
                                        {"c", stat_with_writes("under", 10, 5)}}));
    const auto supervision = make_supervision();

    supervision->get_stats();
    supervision->get_stats();
    supervision->get_stats_safe();

    const std::vector<std::string> expected{
        "warn Soft budget exceeded by application over total writes: 13 accumulated soft budget: 12 year of use: 3"};
    EXPECT_EQ(data_messages(), expected);
    const auto warning = capture.records("DATA").at(0);
    ASSERT_EQ(warning.pieces.size(), 8U);
    EXPECT_EQ(warning.pieces[3], ara::log::Log_piece(std::uint64_t{13}));
    EXPECT_EQ(warning.pieces[5], ara::log::Log_piece(std::uint64_t{12}));
    EXPECT_EQ(warning.pieces[7], ara::log::Log_piece(std::uint32_t{3}));
    EXPECT_EQ(test::log_texts(capture, ara::log::LogLevel::kWarn), std::vector<std::string>())
        << "the application's default context gets no new warning";
}

TEST_F(Exceedance_warning_test, WarnsWhenTheWritesGrowPastTheBudgetLater)
{
    EXPECT_CALL(*provider, get_KVS_statistics())
        .WillOnce(Return(Io_stats{{"a", stat_with_writes("nav", 10, 10)}}))
        .WillOnce(Return(Io_stats{{"a", stat_with_writes("nav", 10, 11)}}))
        .WillOnce(Return(Io_stats{{"a", stat_with_writes("nav", 10, 500)}}));
    const auto supervision = make_supervision();

    supervision->get_stats();
    EXPECT_TRUE(data_messages().empty()) << "writes equal to the budget are no excess";
    supervision->get_stats();
    supervision->get_stats();

    const std::vector<std::string> expected{
        "warn Soft budget exceeded by application nav total writes: 11 accumulated soft budget: 10 year of use: 1"};
    EXPECT_EQ(data_messages(), expected);
}

TEST_F(Exceedance_warning_test, ABudgetNotBookedDurablyWarnsAsAnyOther)
{
    // The storage refuses the new application's entry: its budget is provisional, year 1 and the annual budget,
    // and held against its writes as any other, as DID 0x17F2 sees it.
    storage->refused.insert("new");
    EXPECT_CALL(*provider, get_KVS_statistics()).WillRepeatedly(Return(Io_stats{{"a", stat_with_writes("new", 1, 9)}}));
    const auto supervision = make_supervision();

    const std::vector<Stat_record> records = supervision->get_stats();

    ASSERT_EQ(records.size(), 1U);
    EXPECT_TRUE(records[0].provisional);
    const std::vector<std::string> expected{
        "warn Soft budget exceeded by application new total writes: 9 accumulated soft budget: 1 year of use: 1"};
    EXPECT_EQ(data_messages(), expected);
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
