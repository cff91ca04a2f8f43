// A FIFO without a writer and /dev/zero in place of each file a program reads. Opening the FIFO would wait for a
// writer that never comes, /dev/zero never ends: every program must refuse both at once, within end_limit.
#include "test/e2e/daemon_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

// How long a program may take to refuse a file; it needs a fraction of a second.
constexpr seconds end_limit{10};
// A DID readout, start of flashtally-diag included; its request timeout is 10 s.
constexpr seconds answer_limit{20};

enum class Planted { fifo, dev_zero };

std::ostream& operator<<(std::ostream& out, Planted planted)
{
    return out << (planted == Planted::fifo ? "fifo" : "dev_zero");
}

// Placeholders of a case's command line and expected text.
constexpr const char* file_token = "@file";
constexpr const char* manifest_token = "@manifest";
constexpr const char* apps_token = "@apps";
constexpr const char* port_token = "@port";

struct Program_case {
    const char* name;
    // The file of the configuration folder planted, or nullptr for a file given on the command line.
    const char* config_file;
    std::vector<std::string> command;
    int exit_status;
    // A line of the output; with the planted file's path for @file.
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const Program_case& program_case) { return out << program_case.name; }

std::string replaced(std::string text, const std::string& token, const std::string& value)
{
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
    }
    return text;
}

class Hostile_config_test : public Daemon_e2e_test {
protected:
    void TearDown() override
    {
        // The next test writes its files where these are; a FIFO there would block it.
        for (const std::string& path : planted) {
            std::filesystem::remove(path);
        }
        Daemon_e2e_test::TearDown();
    }

    // A FIFO, or a link to /dev/zero, at the path.
    void plant(const std::string& path, Planted kind)
    {
        std::filesystem::remove(path);
        planted.push_back(path);
        if (kind == Planted::fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        } else {
            std::filesystem::create_symlink("/dev/zero", path);
        }
    }

    std::vector<std::string> planted;
};

class Hostile_config_program : public Hostile_config_test,
                               public ::testing::WithParamInterface<std::tuple<Program_case, Planted>> {};

TEST_P(Hostile_config_program, EndsAtOnceNamingTheFileOrGoesOnAsDocumented)
{
    const Program_case& program = std::get<0>(GetParam());
    write_config(standard_config());
    const std::string path =
        program.config_file != nullptr ? config_dir + "/" + program.config_file : temp.path() + "/planted.json";
    ASSERT_NO_FATAL_FAILURE(plant(path, std::get<1>(GetParam())));
    const std::map<std::string, std::string> values{
        {file_token, path},
        {manifest_token, manifest_path},
        {apps_token, write_apps_file(two_apps)},
        {port_token, std::to_string(flashtally::testing::free_port())}};
    std::vector<std::string> command;
    for (std::string argument : program.command) {
        for (const auto& [token, value] : values) {
            argument = replaced(argument, token, value);
        }
        command.push_back(argument);
    }

    const auto started = Clock::now();
    const Run_result run = run_to_end(command, temp.path() + "/program.out", end_limit);

    EXPECT_LT(Clock::now() - started, end_limit);
    EXPECT_EQ(run.exit_status, program.exit_status) << run.output;
    EXPECT_NE(run.output.find(replaced(program.expected, file_token, path)), std::string::npos) << run.output;
}

const std::string not_regular = "@file: not a regular file";
const std::string daemon_exception = "Exception: Json configuration file: @file does not exist";

std::vector<Program_case> program_cases()
{
    return {
        {"check_config_configuration", "flashtally.json", {FLASHTALLY_DAEMON_BINARY, "--check-config"}, 1,
         "@file: error: cannot be read (not a regular file); the daemon ends with exit status 1"},
        {"check_config_manifest", "flashtally_com.json", {FLASHTALLY_DAEMON_BINARY, "--check-config"}, 1,
         "@file: error: cannot be read (not a regular file); the daemon ends with exit status 1"},
        {"check_config_scid_mapping_is_optional", "scid_mapping.json", {FLASHTALLY_DAEMON_BINARY, "--check-config"}, 0,
         "@file: warn: cannot be read (not a regular file); the daemon runs without SCIDs"},
        {"check_config_wear_is_optional", "flashtally_wear.json", {FLASHTALLY_DAEMON_BINARY, "--check-config"}, 0,
         "@file: warn: cannot be read (not a regular file); the daemon runs without the device wear"},
        {"daemon_configuration", "flashtally.json", {FLASHTALLY_DAEMON_BINARY}, 1,
         daemon_exception + " caught - application will terminate"},
        {"daemon_manifest", "flashtally_com.json", {FLASHTALLY_DAEMON_BINARY}, 1,
         "Exception: flashtally_com.json: cannot open " + not_regular + " caught - application will terminate"},
        {"budget_manifest", nullptr,
         {FLASHTALLY_BUDGET_BINARY, "--state-dir", state_dir, "list", "--manifest", file_token}, 1,
         "flashtally-budget: --manifest " + not_regular},
        {"budget_configuration_is_optional", "flashtally.json",
         {FLASHTALLY_BUDGET_BINARY, "--state-dir", state_dir, "list"}, 0,
         "no statistics service instance to ask (give --instance): Json configuration file: @file does not exist"},
        {"budget_wear_is_optional", "flashtally_wear.json",
         {FLASHTALLY_BUDGET_BINARY, "--state-dir", state_dir, "list", "--timeout-ms", "0"}, 0,
         "flashtally-budget: wear configuration not used: Json configuration file: @file does not exist"},
        {"gateway_did_table", nullptr,
         {FLASHTALLY_DOIP_BINARY, "--port", port_token, "--manifest", manifest_token, "--config", file_token}, 1,
         "flashtally-doip cannot run: cannot read the DID table " + not_regular},
        {"gateway_installed_did_table", "flashtally_doip.json",
         {FLASHTALLY_DOIP_BINARY, "--port", port_token, "--manifest", manifest_token}, 1,
         "flashtally-doip cannot run: cannot read the DID table " + not_regular},
        {"gateway_manifest", nullptr, {FLASHTALLY_DOIP_BINARY, "--port", port_token, "--manifest", file_token}, 1,
         "flashtally-doip cannot run: flashtally_com.json: cannot open " + not_regular},
        {"simulator_applications", nullptr,
         {FLASHTALLY_PM_SIM_BINARY, "--instance", "1", "--apps", file_token, "--manifest", manifest_token}, 1,
         "flashtally-pm-sim: " + not_regular},
        {"simulator_manifest", nullptr,
         {FLASHTALLY_PM_SIM_BINARY, "--instance", "1", "--apps", apps_token, "--manifest", file_token}, 1,
         "flashtally-pm-sim: --manifest " + not_regular},
        {"diag_scid_map", nullptr,
         {FLASHTALLY_DIAG_BINARY, "--manifest", manifest_token, "--instance", "1", "--scid-map", file_token, "read",
          "17f0"},
         1, "flashtally-diag: --scid-map " + not_regular},
        {"diag_manifest", nullptr,
         {FLASHTALLY_DIAG_BINARY, "--manifest", file_token, "--instance", "1", "read", "17f0"}, 1,
         "flashtally-diag: --manifest " + not_regular},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile_config_program,
                         ::testing::Combine(::testing::ValuesIn(program_cases()),
                                            ::testing::Values(Planted::fifo, Planted::dev_zero)),
                         [](const ::testing::TestParamInfo<std::tuple<Program_case, Planted>>& info) {
                             std::ostringstream name;
                             name << std::get<0>(info.param).name << "_" << std::get<1>(info.param);
                             return name.str();
                         });

class Hostile_config_scid_mapping : public Hostile_config_test, public ::testing::WithParamInterface<Planted> {};

// The SCID mapping is optional: the daemon warns and answers with SCID 0 for every application.
TEST_P(Hostile_config_scid_mapping, DaemonAnswersWithoutTheMapping)
{
    write_config(standard_config());
    const std::string path = config_dir + "/scid_mapping.json";
    ASSERT_NO_FATAL_FAILURE(plant(path, GetParam()));
    start_pm_sim(two_apps);
    start_daemon();
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30))) << "no READY=1";

    const auto started = Clock::now();
    const Run_result read = diag({"--raw", "read", "17f0"});
    EXPECT_LT(Clock::now() - started, answer_limit);
    EXPECT_EQ(read.exit_status, 0) << read.output;
    // Two entries after the 9 bytes of count and lengths, each starting with its SCID: 0 for both, which the
    // shipped mapping would have given 4097 and 4101.
    std::istringstream bytes(trimmed(read.output));
    std::vector<std::string> answer{std::istream_iterator<std::string>(bytes), std::istream_iterator<std::string>()};
    ASSERT_EQ(answer.size(), 9U + 2U * 32U) << read.output;
    EXPECT_EQ(answer[4], "02");
    for (const std::size_t entry : {9U, 41U}) {
        const std::vector<std::string> scid(answer.begin() + entry, answer.begin() + entry + 8);
        EXPECT_EQ(scid, std::vector<std::string>(8, "00")) << read.output;
    }
    stop_daemon_expecting(0);
    EXPECT_EQ(count_lines(daemon_lines(), replaced(daemon_exception, file_token, path) +
                                              " caught while reading scid mapping"),
              1U);
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile_config_scid_mapping, ::testing::Values(Planted::fifo, Planted::dev_zero),
                         [](const ::testing::TestParamInfo<Planted>& info) {
                             std::ostringstream name;
                             name << info.param;
                             return name.str();
                         });

}  // namespace
}  // namespace e2e
}  // namespace flashtally
