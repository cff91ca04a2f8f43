#include "diag/stats_budget_skeleton.hpp"
#include "platform/log/log_capture.hpp"
#include "test/binding_skeleton/hex_bytes.hpp"
#include "test/diag/diag_mocks.hpp"
#include "test/support/fake_runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using flashtally::diagnostics::Stat_record;
using flashtally::diagnostics::Stats_budget_skeleton;
using flashtally::testing::hex_text;
using flashtally::testing::record_of;
using Interface = quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::Throw;

class Stats_budget_skeleton_test : public ::testing::Test {
protected:
    std::vector<ara::log::Log_record> default_context_at(ara::log::LogLevel level) const
    {
        std::vector<ara::log::Log_record> found;
        for (const auto& record : capture.records(ara::log::default_context_id())) {
            if (record.level == level) {
                found.push_back(record);
            }
        }
        return found;
    }

    flashtally::testing::Fake_runtime_scope runtime;
    std::shared_ptr<NiceMock<flashtally::testing::Mock_supervision>> supervision =
        std::make_shared<NiceMock<flashtally::testing::Mock_supervision>>();
    ara::log::Log_capture capture;
    Stats_budget_skeleton skeleton{supervision, "3"};
};

struct Budget_case {
    const char* name;
    std::vector<Stat_record> records;
    std::uint8_t exceeded;
};

class Budget_exceedance : public Stats_budget_skeleton_test, public ::testing::WithParamInterface<Budget_case> {};

TEST_P(Budget_exceedance, is_total_writes_strictly_above_the_accumulated_soft_budget)
{
    EXPECT_CALL(*supervision, get_stats()).WillOnce(Return(GetParam().records));

    auto future = skeleton.Read({{"ignored", "x"}});

    ASSERT_TRUE(future.is_ready());
    const auto output = future.get();
    EXPECT_EQ(output.budget_exceeded, GetParam().exceeded);
    std::vector<std::uint8_t> payload;
    Interface::Read::serialize_output(output, payload);
    EXPECT_EQ(payload, std::vector<std::uint8_t>{GetParam().exceeded});

    const auto debug = default_context_at(ara::log::LogLevel::kDebug);
    ASSERT_EQ(debug.size(), 1U);
    EXPECT_EQ(debug[0].pieces, (std::vector<ara::log::Log_piece>{std::string("Budget exceeded:"),
                                                                 std::string(GetParam().exceeded ? "yes" : "no")}));
    EXPECT_TRUE(default_context_at(ara::log::LogLevel::kWarn).empty());
}

constexpr std::uint64_t all_ones = std::numeric_limits<std::uint64_t>::max();

// A record whose year of use could not be booked durably.
Stat_record provisional(Stat_record record)
{
    record.provisional = true;
    return record;
}

INSTANTIATE_TEST_SUITE_P(
    Records, Budget_exceedance,
    ::testing::Values(Budget_case{"no_applications", {}, 0},
                      Budget_case{"writes_equal_to_budget", {record_of("a", 500, 500)}, 0},
                      Budget_case{"one_write_more", {record_of("a", 500, 501)}, 1},
                      Budget_case{"above_soft_below_hard", {record_of("a", 500, 600, 0, 1000)}, 1},
                      Budget_case{"below_soft_session_ignored", {record_of("a", 500, 499, 10000)}, 0},
                      Budget_case{"no_budget_data_one_write", {record_of("a", 0, 1)}, 1},
                      Budget_case{"no_budget_data_no_write", {record_of("a", 0, 0)}, 0},
                      Budget_case{"largest_budget_never_exceeded", {record_of("a", all_ones, all_ones)}, 0},
                      Budget_case{"one_of_several_in_the_middle",
                                  {record_of("a", 10, 1), record_of("b", 10, 11), record_of("c", 10, 10)},
                                  1},
                      Budget_case{"last_of_twenty",
                                  [] {
                                      std::vector<Stat_record> records(19, record_of("ok", 10, 10));
                                      records.push_back(record_of("late", 10, 11));
                                      return records;
                                  }(),
                                  1},
                      Budget_case{"provisional_budget_exceeded", {provisional(record_of("a", 500, 501))}, 1},
                      Budget_case{"provisional_budget_kept", {provisional(record_of("a", 500, 500))}, 0}),
    [](const ::testing::TestParamInfo<Budget_case>& info) { return std::string(info.param.name); });

std::vector<std::uint8_t> error_payload_of(zel::com::Future<Interface::Read::Output>& future)
{
    try {
        future.get();
    } catch (const Interface::UDSServiceFailed& error) {
        EXPECT_EQ(error.error_code(), 2U);
        EXPECT_STREQ(error.what(), "DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed::2");
        auto payload = std::make_shared<std::vector<std::uint8_t>>();
        error.serialize_payload(payload);
        return *payload;
    }
    ADD_FAILURE() << "the answer is no UDSServiceFailed";
    return {};
}

TEST_F(Stats_budget_skeleton_test, failing_statistics_become_uds_service_failed_0x11_without_debug_message)
{
    EXPECT_CALL(*supervision, get_stats()).WillOnce(Throw(std::runtime_error("T")));

    auto future = skeleton.Read({});

    ASSERT_TRUE(future.is_ready());
    EXPECT_EQ(hex_text(error_payload_of(future)), "00 00 00 01 11");
    const auto warnings = default_context_at(ara::log::LogLevel::kWarn);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].pieces, (std::vector<ara::log::Log_piece>{
                                      std::string("Failed to provide budget due to exception:"), std::string("T")}));
    EXPECT_TRUE(default_context_at(ara::log::LogLevel::kDebug).empty());
}

TEST_F(Stats_budget_skeleton_test, unknown_exception_becomes_uds_service_failed_0x11)
{
    EXPECT_CALL(*supervision, get_stats()).WillOnce(Throw(3.5));

    auto future = skeleton.Read({});

    EXPECT_EQ(hex_text(error_payload_of(future)), "00 00 00 01 11");
    const auto warnings = default_context_at(ara::log::LogLevel::kWarn);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].text(), "Failed to provide budget due to unknown exception");
}

TEST_F(Stats_budget_skeleton_test, next_read_after_a_failure_starts_afresh)
{
    EXPECT_CALL(*supervision, get_stats())
        .WillOnce(Throw(std::runtime_error("once")))
        .WillOnce(Return(std::vector<Stat_record>{record_of("a", 1, 2)}));

    auto failed = skeleton.Read({});
    EXPECT_THROW(failed.get(), Interface::UDSServiceFailed);
    EXPECT_EQ(skeleton.Read({}).get().budget_exceeded, 1U);
}

TEST_F(Stats_budget_skeleton_test, cancel_is_ready_and_asks_no_statistics)
{
    EXPECT_CALL(*supervision, get_stats()).Times(0);

    auto future = skeleton.Cancel({{"k", "v"}});

    ASSERT_TRUE(future.is_ready());
    EXPECT_NO_THROW(future.get());
}

}  // namespace
