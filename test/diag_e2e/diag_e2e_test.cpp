#include "test/diag_e2e/child_process.hpp"
#include "test/support/free_port.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using flashtally::testing::Child_process;
using namespace std::chrono_literals;
using ::testing::MatchesRegex;

std::string be64(std::uint64_t value)
{
    std::string text;
    char digits[4];
    for (int shift = 56; shift >= 0; shift -= 8) {
        std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned>((value >> shift) & 0xffU));
        text += (text.empty() ? "" : " ") + std::string(digits);
    }
    return text;
}

struct Tool_run {
    int status;
    std::string out;
    std::string err;
};

class Diag_e2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/flashtally-diag-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        sd_port = std::to_string(flashtally::testing::free_port());
    }

    void TearDown() override
    {
        server.reset();
        std::remove((directory + "/records.json").c_str());
        rmdir(directory.c_str());
    }

    void start_server(const nlohmann::json& records, bool fail = false)
    {
        const std::string path = directory + "/records.json";
        std::ofstream(path) << records.dump();
        std::vector<std::string> argv{FLASHTALLY_DIAG_TEST_SERVER,
                                      "--records",
                                      path,
                                      "--instance",
                                      "7",
                                      "--address",
                                      "127.0.0.1",
                                      "--sd-port",
                                      sd_port};
        if (fail) {
            argv.push_back("--fail");
        }
        server = std::make_unique<Child_process>(argv);
        std::string line;
        ASSERT_TRUE(server->read_line(line, 20s)) << "server did not start: " << server->err();
        ASSERT_EQ(line, "ready");
    }

    // Ends the server in order; returns the number of statistics requests it served.
    std::size_t stop_server()
    {
        server->signal(SIGTERM);
        std::string line;
        EXPECT_TRUE(server->read_line(line, 20s));
        EXPECT_EQ(server->wait(20s), 0) << server->err();
        return line.rfind("reads ", 0) == 0 ? std::stoul(line.substr(6)) : 0;
    }

    Tool_run tool(std::vector<std::string> arguments, std::chrono::milliseconds limit = 60s)
    {
        std::vector<std::string> argv{FLASHTALLY_DIAG_TOOL, "--sd-port", sd_port, "--instance", "7",
                                      "--timeout-ms",       "10000"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Child_process process(argv);
        const int status = process.wait(limit);
        return Tool_run{status, process.out(), process.err()};
    }

    std::string directory;
    std::string sd_port;
    std::unique_ptr<Child_process> server;
};

TEST_F(Diag_e2e, both_dids_read_byte_exact)
{
    start_server(nlohmann::json::array(
        {{{"app_name", "navigation"}, {"scid", 5}, {"acc_soft", 1000}, {"total_write", 300}, {"session_write", 20}},
         {{"app_name", "unmapped"}, {"acc_soft", 10}, {"total_write", 11}, {"session_write", 1}}}));

    const auto flash_tally = tool({"--raw", "read", "17f0"});
    EXPECT_EQ(flash_tally.status, 0) << flash_tally.err;
    EXPECT_EQ(flash_tally.out, "00 00 00 01 02 00 00 00 40 " + be64(5) + " " + be64(1000) + " " + be64(300) + " " +
                                   be64(20) + " " + be64(0) + " " + be64(10) + " " + be64(11) + " " + be64(1) + "\n");

    const auto budget = tool({"--raw", "read", "17f2"});
    EXPECT_EQ(budget.status, 0) << budget.err;
    EXPECT_EQ(budget.out, "01\n");
    stop_server();
}

TEST_F(Diag_e2e, table_and_json_name_the_applications_and_show_remaining_budget)
{
    start_server(nlohmann::json::array(
        {{{"app_name", "navigation"}, {"scid", 5}, {"acc_soft", 1000}, {"total_write", 300}, {"session_write", 20}},
         {{"app_name", "map_updater"}, {"scid", 9}, {"acc_soft", 100}, {"total_write", 150}, {"session_write", 3}}}));

    const std::string scid_map = directory + "/scid_mapping.json";
    std::ofstream(scid_map) << R"({"mappings": [{"app_name": "navigation", "scid": 5},
                                                {"app_name": "map_updater", "scid": 9}]})";
    const auto table = tool({"--scid-map", scid_map, "read", "17f0"});
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_NE(table.out.find("DID 0x17F0: 2 applications"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("  navigation "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Over the accumulated soft budget: map_updater (SCID 9)"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("700"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("30.0%"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("-50"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("150.0%"), std::string::npos) << table.out;

    const auto json = tool({"--json", "--scid-map", scid_map, "read", "17f0"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto parsed = nlohmann::json::parse(json.out);
    ASSERT_EQ(parsed.at("applications").size(), 2U);
    EXPECT_EQ(parsed["applications"][0]["scid"], 5);
    EXPECT_EQ(parsed["applications"][0]["app_name"], "navigation");
    EXPECT_EQ(parsed["applications"][1]["app_name"], "map_updater");
    EXPECT_THAT(parsed.at("time").get<std::string>(), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"));
    EXPECT_EQ(parsed["applications"][0]["remaining_budget"], 700);
    EXPECT_EQ(parsed["applications"][1]["remaining_budget"], -50);
    EXPECT_EQ(parsed["applications"][1]["session_writes"], 3);

    const auto budget = tool({"--json", "read", "17f2"});
    ASSERT_EQ(budget.status, 0) << budget.err;
    EXPECT_EQ(nlohmann::json::parse(budget.out).at("budget_exceeded"), true);
    const auto budget_text = tool({"read", "17f2"});
    EXPECT_EQ(budget_text.out, "DID 0x17F2: budget exceeded: yes\n");

    const auto missing_map = tool({"--scid-map", directory + "/none.json", "read", "17f0"});
    EXPECT_EQ(missing_map.status, 1);
    EXPECT_NE(missing_map.err.find("--scid-map " + directory + "/none.json: No such file"), std::string::npos)
        << missing_map.err;
    std::remove(scid_map.c_str());
    stop_server();
}

TEST_F(Diag_e2e, more_than_15_applications_give_15_entries)
{
    auto records = nlohmann::json::array();
    for (int i = 0; i < 20; ++i) {
        records.push_back({{"app_name", "app" + std::to_string(100 + i)},
                           {"scid", i + 1},
                           {"acc_soft", 50},
                           {"total_write", 50},
                           {"session_write", i}});
    }
    start_server(records);

    const auto raw = tool({"--raw", "read", "17f0"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out.size(), 489U * 3) << "489 bytes as hex pairs with separators and a newline";
    EXPECT_EQ(raw.out.substr(0, 26), "00 00 00 01 0f 00 00 01 e0");
    EXPECT_EQ(tool({"--raw", "read", "17f2"}).out, "00\n") << "writes equal to the budget are no excess";
    stop_server();
}

TEST_F(Diag_e2e, failing_statistics_give_negative_response_0x11)
{
    start_server(nlohmann::json::array(), true);

    for (const char* did : {"17f0", "17f2"}) {
        const auto run = tool({"--raw", "read", did});
        EXPECT_EQ(run.status, 2) << did;
        EXPECT_EQ(run.out, "00 00 00 01 11\n") << did;
        EXPECT_NE(run.err.find("negative response 0x11 (serviceNotSupported)"), std::string::npos) << run.err;
    }
    for (const char* did : {"17f0", "17f2"}) {
        const auto run = tool({"cancel", did});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("cancel acknowledged"), std::string::npos);
    }
    EXPECT_EQ(stop_server(), 2U) << "cancel asks no statistics";
}

TEST_F(Diag_e2e, missing_service_is_reported_within_the_timeout)
{
    const auto run = tool({"--timeout-ms", "300", "read", "17f0"}, 20s);
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("not found within 300 ms"), std::string::npos) << run.err;
}

TEST_F(Diag_e2e, bad_command_line_is_refused_with_usage)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"read", "17f1"}, {"read"}, {"--clients", "x", "bench"}, {"--frobnicate"}}) {
        const auto run = tool(arguments, 20s);
        EXPECT_EQ(run.status, 1) << arguments.back();
        EXPECT_NE(run.err.find("\nTry 'flashtally-diag --help' for more information.\n"), std::string::npos)
            << run.err;
    }
}

// 32 clients at once, 200 reads each: every read answered, none lost.
TEST_F(Diag_e2e, concurrent_readers_are_all_answered)
{
    start_server(nlohmann::json::array(
        {{{"app_name", "navigation"}, {"scid", 5}, {"acc_soft", 1000}, {"total_write", 300}, {"session_write", 20}}}));

    const auto run = tool({"--json", "bench", "--clients", "32", "--reads", "200", "17f0"}, 240s);
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    const auto result = nlohmann::json::parse(run.out);
    EXPECT_EQ(result.at("answered"), 6400);
    EXPECT_EQ(result.at("failed"), 0);
    EXPECT_GT(result.at("reads_per_second").get<double>(), 0.0);
    EXPECT_LE(result.at("p50_us").get<std::int64_t>(), result.at("p99_us").get<std::int64_t>());
    EXPECT_LE(result.at("p99_us").get<std::int64_t>(), result.at("max_us").get<std::int64_t>());
    // Linux tells what the usable processors spent meanwhile; the reads kept them busy for a while.
    EXPECT_GE(result.at("cores").get<int>(), 1);
    EXPECT_GT(result.at("cores_busy_s").get<double>(), 0.0);
    EXPECT_GE(result.at("cores_idle_s").get<double>(), 0.0);
    EXPECT_GE(result.at("cores_steal_s").get<double>(), 0.0);
    EXPECT_EQ(stop_server(), 6400U);
}

}  // namespace
