// A tester nobody here wrote, scapy's UDS over DoIP, against the real gateway, the real daemon and the simulator
// of the statistics service; the data records are checked against what flashtally-diag reads over SOME/IP.

#include "test/e2e/gateway_fixture.hpp"
#include "test/wear/fake_sysfs.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

constexpr const char* debian_python = "/usr/bin/python3";
constexpr std::uint16_t gateway_address = 0x1000;
constexpr std::uint16_t tester_address = 0x0E80;
const std::string pending = "7f2278";

// "00 00 00 01 02 00 00 00 40 ..." -> "00000001020000004..."
std::string compact(const std::string& spaced)
{
    std::string hex;
    for (const char c : trimmed(spaced)) {
        if (c != ' ') {
            hex += c;
        }
    }
    return hex;
}

// The UDS data record of DID 0x17F0 in a raw Read answer: the entry count and the entries, without the two
// length fields.
std::string flash_tally_record(const std::string& raw_answer)
{
    const std::string hex = compact(raw_answer);
    return hex.substr(8, 2) + hex.substr(18);
}

// The exchange without responsePending, which a slow answer may add before the final response.
std::vector<std::string> without_pending(const nlohmann::json& exchange)
{
    std::vector<std::string> kept;
    for (const auto& item : exchange) {
        if (item.get<std::string>() != pending) {
            kept.push_back(item.get<std::string>());
        }
    }
    return kept;
}

class Doip_e2e_test : public Gateway_e2e_test {
protected:
    void SetUp() override
    {
        const Run_result scapy =
            run_to_end({debian_python, "-c", "import scapy.contrib.automotive.doip, scapy.contrib.automotive.uds"},
                       temp.path() + "/scapy-check.out", seconds(60));
        if (scapy.exit_status != 0) {
            GTEST_SKIP() << "needs Debian's scapy for " << debian_python << " (package python3-scapy)";
        }
        Gateway_e2e_test::SetUp();
    }

    // The daemon gives up on the statistics service after this; shorter than P2*, so that its own negative
    // response reaches the tester.
    void set_daemon_statistics_timeout(int milliseconds_value) const
    {
        const std::string path = config_dir + "/flashtally_com.json";
        nlohmann::json manifest = nlohmann::json::parse(read_file(path));
        manifest["services"]["zel::persistency::statistics"]["request_timeout_ms"] = milliseconds_value;
        write_file(path, manifest.dump(4));
    }

    void start_all(const std::vector<App>& apps, std::vector<std::string> gateway_options = {})
    {
        gateway_options.insert(gateway_options.begin(), "--verbose");
        Gateway_e2e_test::start_all(apps, gateway_options);
    }

    // Runs the steps with scapy; one result per step.
    nlohmann::json tester(const nlohmann::json& steps)
    {
        const Run_result run = run_to_end({debian_python, UDS_TESTER_SCRIPT, "--port", std::to_string(doip_port),
                                           "--steps", steps.dump()},
                                          temp.path() + "/tester.out", seconds(90));
        EXPECT_EQ(run.exit_status, 0) << run.output;
        std::istringstream lines(run.output);
        std::string line;
        std::string results;
        while (std::getline(lines, line)) {
            if (!line.empty() && line[0] == '[') {
                results = line;
            }
        }
        if (results.empty()) {
            ADD_FAILURE() << "no results from the tester: " << run.output;
            return nlohmann::json::array();
        }
        auto parsed = nlohmann::json::parse(results);
        EXPECT_EQ(parsed.size(), steps.size()) << run.output;
        return parsed;
    }

    static nlohmann::json reads(const std::vector<std::string>& requests, double wait_s = 7)
    {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& request : requests) {
            items.push_back({{"request", request}, {"wait_s", wait_s}});
        }
        return {{"do", "uds"}, {"requests", items}};
    }

    std::string raw_read(const std::string& did)
    {
        const Run_result read = diag({"--raw", "read", did});
        EXPECT_EQ(read.exit_status, 0) << read.output;
        return trimmed(read.output);
    }

    void stop_gateway_expecting_exit_0()
    {
        gateway->send_signal(SIGTERM);
        const std::optional<int> status = gateway->wait_for_exit(seconds(10));
        ASSERT_TRUE(status.has_value()) << "flashtally-doip did not end after SIGTERM";
        EXPECT_EQ(*status, 0);
        EXPECT_TRUE(find_line(gateway->output_lines(), "DoIP gateway stopped").has_value());
    }

};

TEST_F(Doip_e2e_test, A_standard_tester_reads_both_dids_byte_for_byte_as_flashtally_diag_reads_them)
{
    start_all(two_apps);
    const std::string record_17f0 = flash_tally_record(raw_read("17f0"));
    // The map updater has written more than its soft budget.
    const std::string record_17f2 = compact(raw_read("17f2"));
    ASSERT_EQ(record_17f2, "01");

    const nlohmann::json results = tester(nlohmann::json::array(
        {{{"do", "activate"}, {"source", tester_address}},
         reads({"2217f0", "2217f2", "2217f217f0", "22f190", "22f19017f2", "2217", "3e00", "1001", "1003", "3101ff00"}),
         // The TesterPresent after the suppressed one shows that nothing answered the first.
         {{"do", "uds"}, {"requests", {{{"request", "3e80"}, {"wait_s", 0.5}}, {{"request", "3e00"}}}}},
         {{"do", "identify"}}}));
    ASSERT_EQ(results.size(), 4U);

    const auto& activation = results[0];
    EXPECT_EQ(activation["code"], 0x10);
    EXPECT_EQ(activation["tester"], tester_address);
    EXPECT_EQ(activation["entity"], gateway_address);

    const auto& session = results[1];
    EXPECT_EQ(session["target"], gateway_address) << "scapy learns the target address from the activation";
    const auto& exchanges = session["exchanges"];
    const std::vector<std::vector<std::string>> expected{
        {"ack", "6217f0" + record_17f0},
        {"ack", "6217f2" + record_17f2},
        {"ack", "6217f2" + record_17f2 + "17f0" + record_17f0},
        {"ack", "7f2231"},
        {"ack", "6217f2" + record_17f2},
        {"ack", "7f2213"},
        {"ack", "7e00"},
        {"ack", "5001003201f4"},
        {"ack", "7f1012"},
        {"ack", "7f3111"}};
    ASSERT_EQ(exchanges.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(without_pending(exchanges[i]), expected[i]) << "request " << i << ": " << exchanges[i].dump();
    }
    nlohmann::json suppressed_then_not = results[2]["exchanges"][0];
    for (const auto& item : results[2]["exchanges"][1]) {
        suppressed_then_not.push_back(item);
    }
    EXPECT_EQ(suppressed_then_not, nlohmann::json::array({"ack", "ack", "7e00"})) << "suppressed positive response";

    const auto& identity = results[3];
    EXPECT_EQ(identity["payload_type"], 0x0004);
    EXPECT_EQ(identity["version"], 0x03);
    EXPECT_EQ(identity["vin"], std::string(34, 'f'));
    EXPECT_EQ(identity["logical_address"], gateway_address);
    EXPECT_EQ(identity["eid"], "000000000000");
    EXPECT_EQ(identity["gid"], "ffffffffffff");

    stop_gateway_expecting_exit_0();
}

// DID 0x17F4 once the daemon offers it and the gateway's DID table names it: its 19 bytes as the record.
TEST_F(Doip_e2e_test, A_table_that_names_0x17F4_serves_the_device_wear_record)
{
    const flashtally::testing::Fake_sysfs sysfs;
    sysfs.emmc("mmcblk0", "0x03 0x04\n", "0x02\n");
    sysfs.stat("mmcblk0", "2048");
    sysfs.lifetime_writes("ext4", "mmcblk0p1", "4096\n");
    write_file(config_dir + "/flashtally_wear.json",
               nlohmann::json{{"device", "mmcblk0"}, {"partition", "mmcblk0p1"}, {"sysfs_root", sysfs.root()},
                              {"offer_did", true}}
                   .dump());
    nlohmann::json table = nlohmann::json::parse(read_file(FLASHTALLY_SOURCE_DIR "/deploy/flashtally_doip.json"));
    table["dids"].push_back({{"did", "0x17F4"},
                             {"service", "quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear"},
                             {"instance", "1"}});
    const std::string table_path = temp.path() + "/doip.json";
    write_file(table_path, table.dump());
    ASSERT_NO_FATAL_FAILURE(start_all(two_apps, {"--config", table_path}));

    const std::string record = compact(raw_read("17f4"));
    ASSERT_EQ(record, "030402" + compact(hex64(4096)) + compact(hex64(1024)));
    auto results = tester(nlohmann::json::array({reads({"2217f4", "2217f217f4"})}));
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(without_pending(results[0]["exchanges"][0]), (std::vector<std::string>{"ack", "6217f4" + record}));
    EXPECT_EQ(without_pending(results[0]["exchanges"][1]),
              (std::vector<std::string>{"ack", "6217f201" "17f4" + record}));
    stop_gateway_expecting_exit_0();
}

TEST_F(Doip_e2e_test, Malformed_frames_get_their_negative_acknowledge_and_a_read_is_answered_after_each)
{
    start_all(two_apps);
    struct Case {
        const char* name;
        nlohmann::json nack;
        bool closed;
        nlohmann::json still_answers;
    };
    const std::vector<Case> cases{
        {"wrong_version", 0x00, true, nullptr},
        {"wrong_inverse", 0x00, true, nullptr},
        {"unknown_payload_type", 0x01, false, true},
        {"length_past_the_frame", nullptr, false, nullptr},
        {"length_not_fitting_the_type", 0x04, true, nullptr},
        {"oversize", 0x02, false, true},
        {"oversize_4_gib", 0x02, false, nullptr},
    };
    nlohmann::json steps = nlohmann::json::array();
    for (const Case& item : cases) {
        steps.push_back({{"do", "malformed"}, {"case", item.name}});
        steps.push_back(reads({"2217f2"}));
    }
    // A vehicle identification request announcing more than the datagram holds.
    steps.push_back({{"do", "identify"}, {"request", "02fd000200000006001a"}});
    steps.push_back(reads({"2217f2"}));
    const nlohmann::json results = tester(steps);
    ASSERT_EQ(results.size(), steps.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& outcome = results[2 * i];
        EXPECT_EQ(outcome["nack"], cases[i].nack) << cases[i].name << ": " << outcome.dump();
        EXPECT_EQ(outcome["closed"], cases[i].closed) << cases[i].name << ": " << outcome.dump();
        EXPECT_EQ(outcome["still_answers"], cases[i].still_answers) << cases[i].name << ": " << outcome.dump();
        EXPECT_EQ(without_pending(results[2 * i + 1]["exchanges"][0]), (std::vector<std::string>{"ack", "6217f201"}))
            << "read after " << cases[i].name;
    }
    EXPECT_EQ(results[2 * cases.size()]["nack"], 0x04);
    EXPECT_EQ(without_pending(results.back()["exchanges"][0]), (std::vector<std::string>{"ack", "6217f201"}));

    stop_gateway_expecting_exit_0();
}

TEST_F(Doip_e2e_test, Budget_exceedance_follows_the_statistics_of_the_service)
{
    start_all(two_apps);
    auto results = tester(nlohmann::json::array({reads({"2217f2"})}));
    EXPECT_EQ(without_pending(results[0]["exchanges"][0]), (std::vector<std::string>{"ack", "6217f201"}));

    // The map updater now stays below its budget; the simulator reads its file again.
    std::vector<App> within_budget = two_apps;
    within_budget[1].total_write = 4000;
    write_apps_file(within_budget);
    std::string raw;
    for (int attempt = 0; attempt < 50 && raw != "00"; ++attempt) {
        raw = compact(raw_read("17f2"));
        if (raw != "00") {
            std::this_thread::sleep_for(milliseconds(100));
        }
    }
    ASSERT_EQ(raw, "00") << "the simulator did not take the new applications";
    results = tester(nlohmann::json::array({reads({"2217f2", "2217f0"})}));
    EXPECT_EQ(without_pending(results[0]["exchanges"][0]), (std::vector<std::string>{"ack", "6217f200"}));
    EXPECT_EQ(without_pending(results[0]["exchanges"][1]),
              (std::vector<std::string>{"ack", "6217f0" + flash_tally_record(raw_read("17f0"))}));

    stop_gateway_expecting_exit_0();
}

TEST_F(Doip_e2e_test, The_daemons_response_code_passes_through_while_the_statistics_service_hangs_or_is_gone)
{
    set_daemon_statistics_timeout(3000);
    start_all(two_apps);

    // A hanging service: the daemon answers with its own code once its request times out; meanwhile the tester
    // is kept waiting with responsePending.
    pm_sim->send_signal(SIGSTOP);
    auto results = tester(nlohmann::json::array({reads({"2217f2"})}));
    EXPECT_EQ(results[0]["exchanges"][0], nlohmann::json::array({"ack", pending, "7f2211"}));
    pm_sim->send_signal(SIGCONT);

    // The service gone: the same code, as flashtally-diag reads it.
    pm_sim->send_signal(SIGTERM);
    ASSERT_TRUE(pm_sim->wait_for_exit(seconds(10)).has_value());
    const Run_result diag_read = diag({"--raw", "read", "17f2"});
    EXPECT_EQ(diag_read.exit_status, 2) << diag_read.output;
    EXPECT_NE(diag_read.output.find("00 00 00 01 11"), std::string::npos) << diag_read.output;
    results = tester(nlohmann::json::array({reads({"2217f2"})}));
    EXPECT_EQ(without_pending(results[0]["exchanges"][0]), (std::vector<std::string>{"ack", "7f2211"}));

    // The daemon gone as well: no service answers the DID, which the gateway tells within P2*.
    daemon->send_signal(SIGTERM);
    ASSERT_TRUE(daemon->wait_for_exit(seconds(30)).has_value());
    results = tester(nlohmann::json::array({reads({"2217f2"})}));
    EXPECT_EQ(results[0]["exchanges"][0], nlohmann::json::array({"ack", pending, "7f2222"}));

    stop_gateway_expecting_exit_0();
}

}  // namespace
}  // namespace e2e
}  // namespace flashtally
