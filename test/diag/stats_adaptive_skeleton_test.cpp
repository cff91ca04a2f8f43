#include "diag/stats_adaptive_skeleton.hpp"
#include "platform/log/log_capture.hpp"
#include "test/binding_skeleton/hex_bytes.hpp"
#include "test/diag/diag_mocks.hpp"
#include "test/support/fake_runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using flashtally::diagnostics::Stat_record;
using flashtally::diagnostics::Stats_adaptive_skeleton;
using flashtally::testing::hex_text;
using flashtally::testing::record_of;
using Interface = quon::services::diag::d_17f0::DataIdentifier_FlashTally;
using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::Throw;

std::string app_name(std::size_t index)
{
    char name[32];
    std::snprintf(name, sizeof(name), "app%03zu", index);
    return name;
}

std::string be64(std::uint64_t value)
{
    std::vector<std::uint8_t> bytes;
    for (int shift = 56; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return hex_text(bytes);
}

class Stats_adaptive_skeleton_test : public ::testing::Test {
protected:
    std::vector<ara::log::Log_record> warnings() const
    {
        std::vector<ara::log::Log_record> found;
        for (const auto& record : capture.records(ara::log::default_context_id())) {
            if (record.level == ara::log::LogLevel::kWarn) {
                found.push_back(record);
            }
        }
        return found;
    }

    // The answer's payload as the reply carries it.
    static std::vector<std::uint8_t> reply_bytes(const Interface::Read::Output& output)
    {
        std::vector<std::uint8_t> payload;
        Interface::Read::serialize_output(output, payload);
        return payload;
    }

    flashtally::testing::Fake_runtime_scope runtime;
    std::shared_ptr<NiceMock<flashtally::testing::Mock_supervision>> supervision =
        std::make_shared<NiceMock<flashtally::testing::Mock_supervision>>();
    std::shared_ptr<NiceMock<flashtally::testing::Mock_stats_logger>> logger =
        std::make_shared<NiceMock<flashtally::testing::Mock_stats_logger>>();
    std::shared_ptr<NiceMock<flashtally::testing::Mock_scid_converter>> converter =
        std::make_shared<NiceMock<flashtally::testing::Mock_scid_converter>>();
    ara::log::Log_capture capture;
    Stats_adaptive_skeleton skeleton{supervision, logger, converter, "3"};
};

TEST_F(Stats_adaptive_skeleton_test, one_application_gives_the_41_byte_answer)
{
    const std::vector<Stat_record> records{record_of("navigation", 1000, 300, 20, 5000)};
    EXPECT_CALL(*supervision, get_stats()).WillOnce(Return(records));
    EXPECT_CALL(*logger, debug_log_stats(records));
    EXPECT_CALL(*converter, get_scid("navigation")).WillOnce(Return(5));

    auto future = skeleton.Read({{"ignored", "x"}});
    ASSERT_TRUE(future.is_ready());
    const auto payload = reply_bytes(future.get());

    EXPECT_EQ(hex_text(payload),
              "00 00 00 01 01 00 00 00 20 00 00 00 00 00 00 00 05 00 00 00 00 00 00 03 e8 "
              "00 00 00 00 00 00 01 2c 00 00 00 00 00 00 00 14");
    EXPECT_TRUE(warnings().empty());
}

struct Count_case {
    std::size_t applications;
    std::size_t entries;
};

class Entry_limit : public Stats_adaptive_skeleton_test, public ::testing::WithParamInterface<Count_case> {};

TEST_P(Entry_limit, answers_the_first_15_applications_and_warns_for_each_other)
{
    std::vector<Stat_record> records;
    for (std::size_t i = 0; i < GetParam().applications; ++i) {
        records.push_back(record_of(app_name(i), 1000 + i, 2000 + i, 3000 + i));
    }
    EXPECT_CALL(*supervision, get_stats()).WillOnce(Return(records));
    EXPECT_CALL(*logger, debug_log_stats(records));
    for (std::size_t i = 0; i < GetParam().entries; ++i) {
        EXPECT_CALL(*converter, get_scid(app_name(i))).WillOnce(Return(100 + i));
    }
    // Any other lookup (a discarded record asked for its SCID) fails as an unexpected call.
    if (GetParam().entries == 0) {
        EXPECT_CALL(*converter, get_scid(_)).Times(0);
    }

    const auto output = skeleton.Read({}).get();

    EXPECT_EQ(output.entry_count[0], GetParam().entries);
    ASSERT_EQ(output.entries.size(), 32 * GetParam().entries);
    for (std::size_t i = 0; i < GetParam().entries; ++i) {
        const std::vector<std::uint8_t> entry(output.entries.begin() + 32 * i, output.entries.begin() + 32 * (i + 1));
        EXPECT_EQ(hex_text(entry), be64(100 + i) + " " + be64(1000 + i) + " " + be64(2000 + i) + " " + be64(3000 + i));
    }
    EXPECT_EQ(reply_bytes(output).size(), 9 + 32 * GetParam().entries);

    const auto discarded = warnings();
    ASSERT_EQ(discarded.size(), GetParam().applications - GetParam().entries);
    for (std::size_t i = 0; i < discarded.size(); ++i) {
        const auto& pieces = discarded[i].pieces;
        ASSERT_EQ(pieces.size(), 5U);
        EXPECT_EQ(pieces[0], ara::log::Log_piece(std::string("Max stats report size =")));
        EXPECT_EQ(pieces[1], ara::log::Log_piece(std::uint8_t{15}));
        EXPECT_EQ(pieces[2], ara::log::Log_piece(std::string("reached - entry for application")));
        EXPECT_EQ(pieces[3], ara::log::Log_piece(app_name(15 + i)));
        EXPECT_EQ(pieces[4], ara::log::Log_piece(std::string("discarded")));
    }
}

INSTANTIATE_TEST_SUITE_P(Applications, Entry_limit,
                         ::testing::Values(Count_case{0, 0}, Count_case{1, 1}, Count_case{15, 15}, Count_case{16, 15},
                                           Count_case{300, 15}),
                         [](const ::testing::TestParamInfo<Count_case>& info) {
                             return std::to_string(info.param.applications) + "_applications";
                         });

TEST_F(Stats_adaptive_skeleton_test, unmapped_applications_carry_scid_0_in_record_order)
{
    const std::vector<Stat_record> records{record_of("b_unmapped", 1, 2, 3), record_of("a_unmapped", 4, 5, 6)};
    EXPECT_CALL(*supervision, get_stats()).WillOnce(Return(records));
    EXPECT_CALL(*converter, get_scid(_)).WillRepeatedly(Return(0));

    const auto output = skeleton.Read({}).get();

    EXPECT_EQ(hex_text(output.entries), be64(0) + " " + be64(1) + " " + be64(2) + " " + be64(3) + " " + be64(0) + " " +
                                            be64(4) + " " + be64(5) + " " + be64(6));
}

TEST_F(Stats_adaptive_skeleton_test, largest_values_are_written_whole)
{
    const std::uint64_t all_ones = ~std::uint64_t{0};
    EXPECT_CALL(*supervision, get_stats())
        .WillOnce(Return(std::vector<Stat_record>{record_of("x", all_ones, all_ones, all_ones)}));
    EXPECT_CALL(*converter, get_scid("x")).WillOnce(Return(all_ones));

    const auto output = skeleton.Read({}).get();

    EXPECT_EQ(output.entries, std::vector<std::uint8_t>(32, 0xff));
}

std::vector<std::uint8_t> error_payload_of(zel::com::Future<Interface::Read::Output>& future)
{
    try {
        future.get();
    } catch (const Interface::UDSServiceFailed& error) {
        EXPECT_EQ(error.error_code(), 2U);
        auto payload = std::make_shared<std::vector<std::uint8_t>>();
        error.serialize_payload(payload);
        return *payload;
    }
    ADD_FAILURE() << "the answer is no UDSServiceFailed";
    return {};
}

TEST_F(Stats_adaptive_skeleton_test, failing_statistics_become_uds_service_failed_0x11)
{
    EXPECT_CALL(*supervision, get_stats()).WillOnce(Throw(std::runtime_error("statistics service gone")));
    EXPECT_CALL(*logger, debug_log_stats(_)).Times(0);

    auto future = skeleton.Read({});

    ASSERT_TRUE(future.is_ready());
    EXPECT_EQ(hex_text(error_payload_of(future)), "00 00 00 01 11");
    const auto logged = warnings();
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0].pieces,
              (std::vector<ara::log::Log_piece>{std::string("Failed to provide statistics due to exception:"),
                                                std::string("statistics service gone")}));
}

TEST_F(Stats_adaptive_skeleton_test, unknown_exception_becomes_uds_service_failed_0x11)
{
    EXPECT_CALL(*supervision, get_stats()).WillOnce(Throw(42));

    auto future = skeleton.Read({});

    EXPECT_EQ(hex_text(error_payload_of(future)), "00 00 00 01 11");
    ASSERT_EQ(warnings().size(), 1U);
    EXPECT_EQ(warnings()[0].text(), "Failed to provide statistics due to unknown exception");
}

TEST_F(Stats_adaptive_skeleton_test, failing_statistics_log_or_scid_lookup_become_uds_service_failed)
{
    const std::vector<Stat_record> records{record_of("a", 1, 2)};
    EXPECT_CALL(*supervision, get_stats()).WillRepeatedly(Return(records));
    EXPECT_CALL(*logger, debug_log_stats(_)).WillOnce(Throw(std::runtime_error("log down"))).WillRepeatedly(Return());
    EXPECT_CALL(*converter, get_scid(_)).WillOnce(Throw(std::out_of_range("mapping")));

    auto first = skeleton.Read({});
    EXPECT_EQ(hex_text(error_payload_of(first)), "00 00 00 01 11");
    auto second = skeleton.Read({});
    EXPECT_EQ(hex_text(error_payload_of(second)), "00 00 00 01 11");
    const auto logged = warnings();
    ASSERT_EQ(logged.size(), 2U);
    EXPECT_EQ(logged[0].text(), "Failed to provide statistics due to exception: log down");
    EXPECT_EQ(logged[1].text(), "Failed to provide statistics due to exception: mapping");
}

TEST_F(Stats_adaptive_skeleton_test, cancel_is_ready_and_touches_nothing)
{
    EXPECT_CALL(*supervision, get_stats()).Times(0);

    auto future = skeleton.Cancel({{"any", "map"}});

    ASSERT_TRUE(future.is_ready());
    EXPECT_NO_THROW(future.get());
}

}  // namespace
