// How the daemon presents itself to the people who run it: its options, the status lines systemd shows, the one
// daemon per state directory and the budget tool's refusal while it runs.
#include "test/e2e/daemon_fixture.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every file of the state directory with its size and time of change: what the check must leave as it is.
std::vector<std::string> state_snapshot()
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(state_dir)) {
        const auto changed = entry.last_write_time().time_since_epoch().count();
        files.push_back(entry.path().string() + " " + std::to_string(entry.is_regular_file() ? entry.file_size() : 0) +
                        " " + std::to_string(changed));
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(Daemon_e2e_test, HelpAndVersionPrintAndStartNothing)
{
    const std::vector<std::string> before = state_snapshot();
    const Run_result help = run_to_end({FLASHTALLY_DAEMON_BINARY, "--help"}, temp.path() + "/help.out", seconds(10));
    const Run_result version =
        run_to_end({FLASHTALLY_DAEMON_BINARY, "--version", "ignored"}, temp.path() + "/version.out", seconds(10));

    EXPECT_EQ(help.exit_status, 0);
    EXPECT_TRUE(contains(help.output, "Usage: flashtally [--check-config | --help | --version]")) << help.output;
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.output, "flashtally (flashtally) " + std::string(FLASHTALLY_VERSION) + "\n");
    EXPECT_EQ(state_snapshot(), before);
}

// An execution manager may pass arguments of its own: the daemon names what it does not know and starts.
TEST_F(Daemon_e2e_test, AMistypedOptionGetsOneWarnAndTheDaemonStartsAndServes)
{
    write_config(standard_config());
    start_pm_sim(two_apps);
    start_daemon("", {}, {"--chek-config", "--instance=7"});
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30))) << "no READY=1";
    const Run_result exceeded = diag({"--raw", "read", "17f2"});
    EXPECT_EQ(exceeded.exit_status, 0) << exceeded.output;
    stop_daemon_expecting(0);

    // Written once, before the service is assembled.
    const std::vector<std::string> lines = daemon_lines();
    EXPECT_EQ(count_lines(lines, " warn Unknown command-line arguments ignored:"), 1U);
    const std::size_t warned = line_of(lines, " FTLY MAIN warn Unknown command-line arguments ignored: \"--chek-config\" "
                                              "(did you mean --check-config?), \"--instance=7\" - the daemon starts "
                                              "as without them");
    line_of(lines, "Configured log period: 1 minutes will be used for periodic logging", warned);
}

struct Check_case {
    const char* description;
    // Changes the fixture's good configuration files.
    std::function<void()> spoil;
    int exit_status;
    std::vector<std::string> findings;
};

void PrintTo(const Check_case& test_case, std::ostream* out) { *out << test_case.description; }

class Daemon_check_config : public Daemon_e2e_test, public ::testing::WithParamInterface<Check_case> {};

// The daemon's readers decide; a preloaded socket() that ends the process proves that no socket is opened.
TEST_P(Daemon_check_config, PrintsWhatTheDaemonWouldLogAndWhetherItWouldStart)
{
    write_config(standard_config());
    GetParam().spoil();
    const std::vector<std::string> before = state_snapshot();
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    const std::map<std::string, std::string> environment{
        {"LD_PRELOAD", NO_SOCKET_SHIM_PATH},
        {"ASAN_OPTIONS", std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0"}};

    const Run_result check = run_to_end({FLASHTALLY_DAEMON_BINARY, "--check-config"}, temp.path() + "/check.out",
                                        seconds(20), environment);

    EXPECT_EQ(check.exit_status, GetParam().exit_status) << check.output;
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = check.output.find('\n'); end != std::string::npos; end = check.output.find('\n', start)) {
        lines.push_back(check.output.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), GetParam().findings.size() + 1) << check.output;
    for (std::size_t index = 0; index < GetParam().findings.size(); ++index) {
        EXPECT_TRUE(contains(lines[index], GetParam().findings[index])) << lines[index];
    }
    EXPECT_EQ(lines.back(), std::string("flashtally ") + (GetParam().exit_status == 0 ? "would start" : "would not start") +
                                " with the configuration in " + config_dir);
    EXPECT_EQ(state_snapshot(), before);
}

void write_config_text(const std::string& text) { write_file(config_dir + "/flashtally.json", text); }

const std::string configuration = config_dir + "/flashtally.json";
const std::string manifest = config_dir + "/flashtally_com.json";

void change_manifest(const std::string& key, const nlohmann::json& value)
{
    nlohmann::json content = nlohmann::json::parse(read_file(manifest));
    content[key] = value;
    write_file(manifest, content.dump());
}

// One case per way the verdict and the output meet; every kind of finding has its case in the unit tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, Daemon_check_config,
    ::testing::Values(
        Check_case{"good files", [] {}, 0, {}},
        Check_case{"no own instance id",
                   [] { write_config_text(R"({"log_period": 1, "pm_instance_id": "1"})"); },
                   0,
                   {configuration + ": warn: /own_instance_id: missing; the diagnostic services"}},
        Check_case{"log period bent and a mistyped key",
                   [] { write_config_text(R"({"log_period": 1.5, "pm_instance_id": "1", "own_instance_id": "1", )"
                                          R"("logperiod": 5})"); },
                   0,
                   {configuration + ": warn: /logperiod: unknown key, ignored; did you mean \"log_period\"?",
                    configuration + ": warn: /log_period: 1.5 is not a whole number of minutes; the daemon reads 1"}},
        Check_case{"broken SCID mapping",
                   [] { write_file(config_dir + "/scid_mapping.json", "{\"mappings\": ["); },
                   0,
                   {config_dir + "/scid_mapping.json:1:15: warn: syntax error while parsing value - unexpected end "
                                 "of input"}},
        Check_case{"no statistics service instance",
                   [] { write_config_text(R"({"log_period": 1, "own_instance_id": "1"})"); },
                   1,
                   {configuration + ": error: /pm_instance_id: missing; the statistics service's instance is "
                                    "required, the daemon ends with exit status 1"}},
        Check_case{"syntax error",
                   [] { write_config_text("{\n  \"log_period\": 1,\n  \"pm_instance_id\": \"1\",\n}\n"); },
                   1,
                   {configuration + ":4:1: error: syntax error while parsing object key - unexpected '}'"}},
        Check_case{"bad manifest value",
                   [] { change_manifest("pool_size", "many"); },
                   1,
                   {manifest + ": error: bad value of \"pool_size\": not a number: many"}},
        Check_case{"interface address of no interface",
                   [] { change_manifest("interface_address", "198.51.100.7"); },
                   1,
                   {manifest + ": error: /interface_address: 198.51.100.7 is the address of no interface of this "
                               "machine (lo 127.0.0.1"}},
        Check_case{"no configuration file",
                   [] { std::filesystem::remove(configuration); },
                   1,
                   {configuration + ": error: does not exist; the daemon ends with exit status 1"}}),
    [](const ::testing::TestParamInfo<Check_case>& info) {
        std::string name = info.param.description;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(Daemon_e2e_test, ReportsWaitingServingWithItsFiguresAndStoppingToSystemd)
{
    if (!fast_clock_available()) {
        GTEST_SKIP() << "needs libfaketime (Debian package faketime)";
    }
    use_fast_clock();
    write_config(standard_config());
    start_daemon();

    // Nothing answers yet: the search goes on, and systemd says why the start takes so long.
    ASSERT_TRUE(notify->wait_for("STATUS=Waiting for the statistics service, instance 1", seconds(15)));
    EXPECT_EQ(notify->count("READY=1"), 0U);
    start_pm_sim(two_apps);
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30)));
    EXPECT_EQ(notify->count("STATUS=Serving; no statistics logged yet"), 1U);
    // The map updater is over its budget; the figures come with the first periodic log, one (fast) minute later.
    ASSERT_TRUE(notify->wait_for("STATUS=Serving 2 applications; a budget is exceeded", seconds(20)));

    stop_daemon_expecting(0);
    const std::vector<std::string> messages = notify->messages();
    const auto stopping = std::find(messages.begin(), messages.end(), "STATUS=Stopping: final statistics log");
    const auto stopped = std::find(messages.begin(), messages.end(), "STOPPING=1");
    EXPECT_NE(stopping, messages.end());
    EXPECT_LT(stopping, stopped) << "the status says stopping before the daemon reports it";
}

// A daemon that does not find its statistics service says so where an operator looks: a Warn naming the instance,
// the SD port and the interface, and the same in the service status; again after each interval while it lasts.
// Scaled here to 1.5 s and 2 s.
TEST_F(Daemon_e2e_test, SearchThatFindsNothingForLongWarnsAndSaysSoInTheStatus)
{
    edit_daemon_manifest([](nlohmann::json& manifest) {
        manifest["sd"]["search_warning_after_ms"] = 1500;
        manifest["sd"]["search_warning_interval_ms"] = 2000;
    });
    write_config(standard_config());
    const auto started = Clock::now();
    start_daemon();

    const std::string warning = " warn Statistics service not found: instance 1 searched for ";
    ASSERT_TRUE(wait_for_line(*daemon, warning, seconds(15)).has_value());
    EXPECT_GE(Clock::now() - started, milliseconds(1500));
    const std::string status = "STATUS=Waiting for the statistics service, instance 1: not found for ";
    ASSERT_TRUE(notify->wait_for("STATUS=Waiting for the statistics service, instance 1", seconds(5)));
    ASSERT_TRUE(wait_for_line(*daemon, warning, seconds(15), *find_line(daemon_lines(), warning) + 1).has_value())
        << "no second warning after the interval";
    // The status follows each warning.
    ASSERT_TRUE(notify->wait_for_count(status, 2, seconds(5)));
    const std::vector<std::string> lines = daemon_lines();
    const std::string first = lines[*find_line(lines, warning)];
    for (const std::string& named : std::vector<std::string>{"SOME/IP-SD port " + std::to_string(sd_port),
                                                            "interface 127.0.0.1", "\"pm_instance_id\""}) {
        EXPECT_TRUE(contains(first, named)) << named << " in: " << first;
    }
    std::size_t statuses = 0;
    for (const std::string& message : notify->messages()) {
        statuses += message.rfind(status, 0) == 0 && contains(message, "SOME/IP-SD port " + std::to_string(sd_port))
                        ? 1U
                        : 0U;
    }
    EXPECT_EQ(statuses, 2U);
    EXPECT_EQ(count_lines(daemon_lines(), warning), 2U) << "at most one warning per interval";

    // Once found, the status says so and the warnings end.
    start_pm_sim(two_apps);
    ASSERT_TRUE(notify->wait_for("STATUS=Serving; no statistics logged yet", seconds(30)));
    stop_daemon_expecting(0);
}

// A daemon holds its state directory for its whole life: a second one ends at once, naming it, before it offers
// anything, and the budget tool will not plant an entry the running daemon would never book.
TEST_F(Daemon_e2e_test, ASecondDaemonAndABudgetPutAreRefusedWhileOneRuns)
{
    write_config(standard_config());
    start_daemon();
    ASSERT_TRUE(notify->wait_for("STATUS=Waiting for the statistics service", seconds(15)));
    const std::string holder = "in use by process " + std::to_string(daemon->pid());

    Child_process second({FLASHTALLY_DAEMON_BINARY}, {{"NOTIFY_SOCKET", notify->path()},
                                                      {"DLT_PIPE_DIR", temp.path() + "/no-dlt"}},
                         temp.path() + "/second.log");
    const std::optional<int> status = second.wait_for_exit(seconds(10));
    ASSERT_TRUE(status.has_value()) << "the second daemon went on";
    EXPECT_EQ(*status, 1);
    const std::vector<std::string> lines = second.output_lines();
    const std::size_t refusal = line_of(lines, holder);
    EXPECT_TRUE(contains(lines[refusal], " error Exception: state directory " + state_dir)) << lines[refusal];
    EXPECT_FALSE(find_line(lines, "Find_service").has_value()) << "the second daemon searched";
    EXPECT_FALSE(find_line(lines, "Offer_service").has_value()) << "the second daemon offered";

    const Run_result put =
        budget({"put", "navigation", "--first-use", "1700000000", "--soft", "1", "--hard", "2", "--years", "1"});
    EXPECT_EQ(put.exit_status, 1);
    EXPECT_TRUE(contains(put.output, holder)) << put.output;
    EXPECT_TRUE(contains(put.output, ": nothing written; stop flashtally first")) << put.output;

    // The second daemon has ended: whatever it notified is there.
    EXPECT_EQ(notify->count("STATUS=Waiting"), 1U) << "the second daemon reported a status";
    daemon->send_signal(SIGINT);
    EXPECT_TRUE(daemon->wait_for_exit(seconds(20)).has_value());
}

}  // namespace
}  // namespace e2e
}  // namespace flashtally
