#include "test/binding_skeleton/hex_bytes.hpp"
#include "tools/flashtally_diag/diag_options.hpp"
#include "tools/flashtally_diag/readout_report.hpp"

#include <boost/optional/optional_io.hpp>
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


TEST(Device_wear_answer, decodes_the_record_with_unknown_values_as_none)
{
    const auto wear = decode_device_wear_answer(hex_bytes("09 00 02 0000000000adba71 ffffffffffffffff"));
    EXPECT_EQ(wear.life_time_estimate_a, boost::make_optional<std::uint8_t>(0x09));
    EXPECT_FALSE(wear.life_time_estimate_b);
    EXPECT_EQ(wear.pre_eol_info, boost::make_optional<std::uint8_t>(0x02));
    EXPECT_EQ(wear.file_system_lifetime_written_kib, boost::make_optional<std::uint64_t>(11385457));
    EXPECT_FALSE(wear.device_written_since_boot_kib);
    for (const char* payload : {"", "09 00 02", "09 00 02 0000000000adba71 ffffffffffffff",
                                "09 00 02 0000000000adba71 ffffffffffffffff 00"}) {
        EXPECT_THROW(decode_device_wear_answer(hex_bytes(payload)), Malformed_answer) << payload;
    }
}

const auto answered = std::chrono::system_clock::time_point(std::chrono::seconds(1740824102));

TEST(Report, json_has_fixed_keys_exact_integers_names_and_the_time_of_the_answer)
{
    const Application_names names({{"navigation", 5}});
    EXPECT_EQ(flash_tally_json({{5, 1000, 300, 20}}, names, answered),
              "{\"did\":\"0x17F0\",\"time\":\"2025-03-01T10:15:02Z\",\"applications\":[{\"scid\":5,"
              "\"app_name\":\"navigation\",\"acc_soft_budget\":1000,\"total_writes\":300,\"session_writes\":20,"
              "\"remaining_budget\":700,\"used_percent\":30.0}]}\n");
    EXPECT_EQ(budget_json(true, answered),
              "{\"did\":\"0x17F2\",\"time\":\"2025-03-01T10:15:02Z\",\"budget_exceeded\":true}\n");
    EXPECT_EQ(negative_response_json("0x17F0", 0x11, answered),
              "{\"did\":\"0x17F0\",\"time\":\"2025-03-01T10:15:02Z\",\"negative_response\":17,"
              "\"name\":\"serviceNotSupported\"}\n");
    EXPECT_EQ(cancel_json("0x17F2", answered),
              "{\"did\":\"0x17F2\",\"time\":\"2025-03-01T10:15:02Z\",\"cancelled\":true}\n");
}

TEST(Report, device_wear_json_has_null_for_every_unknown_value)
{
    const auto wear = decode_device_wear_answer(hex_bytes("01 0b 00 ffffffffffffffff 0000000000000000"));
    EXPECT_EQ(device_wear_json(wear, answered),
              "{\"did\":\"0x17F4\",\"time\":\"2025-03-01T10:15:02Z\",\"life_time_estimate_a\":1,"
              "\"life_time_estimate_b\":11,\"pre_eol_info\":null,\"file_system_lifetime_written_kib\":null,"
              "\"device_written_since_boot_kib\":0}\n");
}

TEST(Report, device_wear_table_says_what_each_value_means)
{
    EXPECT_EQ(device_wear_table(decode_device_wear_answer(hex_bytes("01 0a 02 0000000000adba71 ffffffffffffffff"))),
              "DID 0x17F4: device wear\n"
              "life time estimate A         0x01 (0-10 % of its life used)\n"
              "life time estimate B         0x0A (90-100 % of its life used)\n"
              "pre-EOL information          0x02 (warning: 80 % of the reserved blocks used)\n"
              "file system lifetime writes  11385457 KiB\n"
              "device writes since boot     unknown\n");
    const std::string worn = device_wear_table(decode_device_wear_answer(hex_bytes("0b 0c 03 00 00 00 00 00 00 00 00 "
                                                                                   "00 00 00 00 00 00 00 07")));
    EXPECT_NE(worn.find("0x0B (its life exceeded)"), std::string::npos) << worn;
    EXPECT_NE(worn.find("0x0C (reserved value)"), std::string::npos) << worn;
    EXPECT_NE(worn.find("0x03 (urgent)"), std::string::npos) << worn;
    EXPECT_NE(worn.find("writes  0 KiB"), std::string::npos) << worn;
    const std::string unknown = device_wear_table(decode_device_wear_answer(std::vector<std::uint8_t>(19, 0xff)));
    EXPECT_NE(unknown.find("0xFF (reserved value)"), std::string::npos) << unknown;
}

TEST(Report, remaining_budget_goes_negative_and_share_is_rounded_to_a_tenth)
{
    const std::uint64_t all_ones = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Flash_tally_entry> entries{{5, 4000000, 534000, 20}, {6, 100, 150, 1}, {7, 0, 0, 0},
                                                 {8, 0, all_ones, 0},      {9, 3, 1, 0},     {10, all_ones, 0, 0}};
    const std::string text = flash_tally_json(entries, Application_names(), answered);
    const auto applications = nlohmann::json::parse(text).at("applications");
    EXPECT_EQ(text.find("13.350000000000001"), std::string::npos) << text;
    EXPECT_NE(text.find("\"used_percent\":13.4"), std::string::npos) << text;
    EXPECT_NE(text.find("\"used_percent\":33.3}"), std::string::npos) << text;
    EXPECT_EQ(applications[1]["remaining_budget"], -50);
    EXPECT_TRUE(applications[2]["used_percent"].is_null());
    for (const auto& application : applications) {
        EXPECT_TRUE(application["remaining_budget"].is_number_integer()) << application;
        EXPECT_TRUE(application["acc_soft_budget"].is_number_unsigned()) << application;
    }
    EXPECT_EQ(applications[3]["remaining_budget"], std::numeric_limits<std::int64_t>::min()) << "no wrap-around";
    EXPECT_EQ(applications[5]["acc_soft_budget"], all_ones);

    const auto table = flash_tally_table(entries, Application_names());
    EXPECT_NE(table.find("-18446744073709551615"), std::string::npos) << table;
    EXPECT_NE(table.find("150.0%"), std::string::npos) << table;
}

TEST(Report, names_come_from_the_mapping_unless_the_scid_is_0_unknown_or_shared)
{
    const Application_names names({{"navigation", 5}, {"map_updater", 6}, {"dup_a", 7}, {"dup_b", 7}, {"none", 0}});
    const std::vector<Flash_tally_entry> entries{{5, 1000, 300, 20}, {6, 100, 150, 1}, {7, 10, 1, 1}, {0, 10, 1, 1},
                                                 {9, 10, 11, 1}};
    const auto applications = nlohmann::json::parse(flash_tally_json(entries, names, answered)).at("applications");
    EXPECT_EQ(applications[0]["app_name"], "navigation");
    EXPECT_EQ(applications[1]["app_name"], "map_updater");
    EXPECT_TRUE(applications[2]["app_name"].is_null()) << "SCID 7 is shared";
    EXPECT_TRUE(applications[3]["app_name"].is_null()) << "SCID 0 is no mapping";
    EXPECT_TRUE(applications[4]["app_name"].is_null()) << "SCID 9 is not mapped";

    const auto table = flash_tally_table(entries, names);
    EXPECT_NE(table.find("application"), std::string::npos) << table;
    EXPECT_NE(table.find("  navigation "), std::string::npos) << table;
    EXPECT_NE(table.find("\nOver the accumulated soft budget: map_updater (SCID 6), SCID 9\n"), std::string::npos)
        << table;
}

TEST(Report, time_stamp_is_rfc3339_utc)
{
    EXPECT_EQ(rfc3339_utc(answered), "2025-03-01T10:15:02Z");
    EXPECT_EQ(rfc3339_utc(std::chrono::system_clock::time_point()), "1970-01-01T00:00:00Z");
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

    for (const char* did : {"17f4", "17F4", "0x17f4", "0x17F4"}) {
        argv = args({"--json", "read", did});
        options = parse_diag_options(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(options.did, Did::device_wear_17f4) << did;
    }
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
