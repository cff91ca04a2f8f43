#include "test/binding_skeleton/hex_bytes.hpp"
#include "tools/flashtally_diag/diag_options.hpp"
#include "tools/flashtally_diag/readout_report.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using flashtally::testing::hex_bytes;
using namespace flashtally::diag_tool;

TEST(Flash_tally_answer, decodes_every_entry)
{
    const auto entries = decode_flash_tally_answer(
        hex_bytes("00 00 00 01 01 00 00 00 20 0000000000000005 00000000000003e8 000000000000012c 0000000000000014"));
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].scid, 5U);
    EXPECT_EQ(entries[0].acc_soft_budget, 1000U);
    EXPECT_EQ(entries[0].total_writes, 300U);
    EXPECT_EQ(entries[0].session_writes, 20U);
    EXPECT_TRUE(decode_flash_tally_answer(hex_bytes("00 00 00 01 00 00 00 00 00")).empty());
}

class Malformed_flash_tally_answer : public ::testing::TestWithParam<const char*> {};

TEST_P(Malformed_flash_tally_answer, is_reported_not_crashed_on)
{
    EXPECT_THROW(decode_flash_tally_answer(hex_bytes(GetParam())), Malformed_answer);
}

INSTANTIATE_TEST_SUITE_P(Payloads, Malformed_flash_tally_answer,
                         ::testing::Values("", "00 00 00 01", "00 00 00 01 01 00 00 00 20 00",
                                           "00 00 00 01 01 ff ff ff ff",
                                           "00 00 00 01 02 00 00 00 20 0000000000000005 00000000000003e8 "
                                           "000000000000012c 0000000000000014",
                                           "00 00 00 01 01 00 00 00 03 00 00 00", "00 00 00 00 00 00 00 00"));

TEST(Budget_answer, is_one_byte_of_0_or_1)
{
    EXPECT_FALSE(decode_budget_answer({0}));
    EXPECT_TRUE(decode_budget_answer({1}));
    EXPECT_THROW(decode_budget_answer({}), Malformed_answer);
    EXPECT_THROW(decode_budget_answer({2}), Malformed_answer);
    EXPECT_THROW(decode_budget_answer({1, 0}), Malformed_answer);
}

TEST(Report, remaining_budget_goes_negative_and_share_needs_a_budget)
{
    const std::uint64_t all_ones = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Flash_tally_entry> entries{
        {5, 1000, 300, 20}, {6, 100, 150, 1}, {7, 0, 0, 0}, {8, 0, all_ones, 0}};
    const auto json = nlohmann::json::parse(flash_tally_json(entries));
    const auto& applications = json.at("applications");
    EXPECT_EQ(applications[0]["remaining_budget"], 700);
    EXPECT_DOUBLE_EQ(applications[0]["used_percent"].get<double>(), 30.0);
    EXPECT_EQ(applications[1]["remaining_budget"], -50);
    EXPECT_TRUE(applications[2]["used_percent"].is_null());
    EXPECT_LT(applications[3]["remaining_budget"].get<double>(), -1.8e19) << "no wrap-around";

    const auto table = flash_tally_table(entries);
    EXPECT_NE(table.find("-18446744073709551615"), std::string::npos) << table;
    EXPECT_NE(table.find("150.0%"), std::string::npos) << table;
}

TEST(Report, response_codes_have_their_names)
{
    EXPECT_EQ(response_code_name(0x11), "serviceNotSupported");
    EXPECT_EQ(response_code_name(0x31), "requestOutOfRange");
    EXPECT_EQ(response_code_name(0x99), "unknown");
    EXPECT_EQ(hex_payload({0x00, 0x11, 0xff}), "00 11 ff");
}

std::vector<const char*> args(std::initializer_list<const char*> words)
{
    std::vector<const char*> all{"flashtally-diag"};
    all.insert(all.end(), words);
    return all;
}

TEST(Options, read_bench_and_cancel)
{
    auto argv = args({"--instance", "4", "--raw", "--sd-port=31000", "read", "17F2"});
    auto options = parse_diag_options(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.command, Command::read);
    EXPECT_EQ(options.did, Did::budget_exceedance_17f2);
    EXPECT_EQ(options.instance_id, "4");
    EXPECT_TRUE(options.raw);
    EXPECT_EQ(options.sd_port, 31000);

    argv = args({"bench", "--clients", "32", "--reads", "200"});
    options = parse_diag_options(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.command, Command::bench);
    EXPECT_EQ(options.did, Did::flash_tally_17f0);
    EXPECT_EQ(options.clients, 32U);
    EXPECT_EQ(options.reads, 200U);
    EXPECT_EQ(options.warmup, 0U);
    EXPECT_EQ(options.timeout, std::chrono::milliseconds(3000));

    argv = args({"bench", "--warmup=50", "17f2"});
    options = parse_diag_options(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.did, Did::budget_exceedance_17f2);
    EXPECT_EQ(options.warmup, 50U);
}

TEST(Options, bad_command_lines_are_refused)
{
    for (const auto& argv :
         {args({}), args({"read"}), args({"read", "17f1"}), args({"--timeout-ms", "-1", "read", "17f0"}),
          args({"--sd-port", "70000", "read", "17f0"}), args({"--json", "--raw", "read", "17f0"}),
          args({"bench", "--clients", "0"}), args({"bench", "--warmup", "x"}), args({"read", "17f0", "extra"}), args({"--instance"})}) {
        EXPECT_THROW(parse_diag_options(static_cast<int>(argv.size()), argv.data()), std::invalid_argument)
            << argv.back();
    }
}

}  // namespace
