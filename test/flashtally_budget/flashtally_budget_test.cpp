#include "platform/per/key_value_storage.hpp"
#include "supervision/persistent_storage.hpp"
#include "test/platform_per/state_directory.hpp"
#include "test/pm_sim/sim_process.hpp"
#include "test/support/lock_holder.hpp"
#include "test/support/target_program.hpp"
#include "test/support/text_lines.hpp"

#include <boost/optional/optional_io.hpp>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace flashtally {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using diagnostics::budget_storage_name;
using Entry = diagnostics::Persistent_storage_if::Entry;

struct Result {
    int status{-1};
    std::string out;
    std::string err;
};

std::string text_of(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = test::State_directory::read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

class Budget_tool : public ::testing::Test {
protected:
    // Runs the tool with the arguments as given, without a shell.
    Result run(std::vector<std::string> arguments) const
    {
        const std::string out_path = output.path_of("out");
        const std::string err_path = output.path_of("err");
        arguments.insert(arguments.begin(), FLASHTALLY_BUDGET_TOOL);
        arguments = testing::target_command(arguments);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        Result result;
        int status = 0;
        if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        }
        result.out = text_of(out_path);
        result.err = text_of(err_path);
        return result;
    }

    Result run_in_state(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {"--state-dir", state.path()});
        return run(arguments);
    }

    ara::per::KeyValueStorage open_kvs() const
    {
        return ara::per::KeyValueStorage(state.path(), budget_storage_name, ara::per::Open_mode::kRecover);
    }

    std::string storage_file() const { return state.path_of(std::string(budget_storage_name) + ".kvs"); }

    test::State_directory state;
    test::State_directory output;
};

const std::array<std::uint8_t, 32> example_bytes{0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0,
                                                 0x02, 0,    0, 0, 0, 0, 0, 0, 0x03, 0, 0, 0, 0, 0, 0, 0};

TEST_F(Budget_tool, PutStoresTheExampleEntryAsItsThirtyTwoBytes)
{
    const Result put = run_in_state({"put", "app", "--first-use", "256", "--soft", "1", "--hard", "2", "--years", "3"});

    ASSERT_EQ(put.status, 0) << put.err;
    std::array<std::uint8_t, 32> stored{};
    open_kvs().GetValue("app").GetBinary(stored.data(), stored.size());
    EXPECT_EQ(stored, example_bytes);
}

TEST_F(Budget_tool, ListShowsAnEntryTheDaemonWrote)
{
    {
        diagnostics::Persistent_storage storage(open_kvs());
        storage.create("app", Entry{256, {1, 2}, 3});
        storage.create("other", Entry{1700000000, {100, 200}, 1});
        storage.sync_to_storage();
    }

    const Result table = run_in_state({"list", "--timeout-ms", "0"});
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = testing::lines_of(table.out);
    ASSERT_EQ(lines.size(), 3U) << table.out;
    EXPECT_EQ(lines[0], "APPLICATION  FIRST USE (UTC)       STORED YEAR  STORED ACC SOFT  STORED ACC HARD  YEAR NOW  "
                        "ACC SOFT NOW  ACC HARD NOW  WRITES PER YEAR  SOFT BUDGET REACHED");
    // The year now depends on today; the budgets in force and the forecast need the statistics service, not asked
    // here.
    EXPECT_THAT(lines[1], MatchesRegex("app +1970-01-01T00:04:16Z +3 +1 +2 +[0-9]+ +\\? +\\? +\\? +\\?"));
    EXPECT_THAT(lines[2], MatchesRegex("other +2023-11-14T22:13:20Z +1 +100 +200 +[0-9]+ +\\? +\\? +\\? +\\?"));
    EXPECT_THAT(table.err, HasSubstr("budgets in force now unknown (?): the statistics service was not asked"));

    const Result json = run({"list", "--json", "--timeout-ms", "0", "--state-dir", state.path()});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json list = nlohmann::json::parse(json.out);
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0]["application"], "app");
    EXPECT_EQ(list[0]["time_of_first_use"], 256);
    EXPECT_EQ(list[0]["first_use"], "1970-01-01T00:04:16Z");
    EXPECT_EQ(list[0]["acc_soft_limit"], 1);
    EXPECT_EQ(list[0]["acc_hard_limit"], 2);
    EXPECT_EQ(list[0]["years_in_use"], 3);
}

// An application of the simulated statistics service with its annual budget.
nlohmann::json application(const std::string& key, const std::string& name, std::uint64_t soft, std::uint64_t hard)
{
    return {{"key", key},           {"app_name", name},       {"session_read", 1},
            {"session_write", 2},    {"session_setvalue", 3},  {"total_read", 4},
            {"total_write", 5},      {"total_setvalue", 6},    {"soft_limit", soft},
            {"hard_limit", hard}};
}

// What flashtally would book now comes from the supervision's own booking, with the annual budgets the
// statistics service reports: years missed are booked, this year's budget is added, an application not stored yet
// starts in year 1, and one the service does not report is not booked at all.
TEST_F(Budget_tool, ListShowsTheBudgetInForceNowWithTheAnnualBudgetsOfTheStatisticsService)
{
    constexpr std::int64_t year = 31556952;
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    {
        diagnostics::Persistent_storage storage(open_kvs());
        // Booked in year 2, now in year 3.
        storage.create("nav", Entry{now - 2 * year - 100, {10, 20}, 2});
        storage.create("gone", Entry{now - 100, {0, 0}, 1});
        storage.sync_to_storage();
    }
    const std::string manifest = output.path_of("manifest.json");
    std::ofstream(manifest) << nlohmann::json{{"interface_address", "127.0.0.1"},
                                              {"sd", {{"port", testing::free_port()}}}};
    const std::string apps = output.path_of("apps.json");
    std::ofstream(apps) << nlohmann::json{
        {"applications", {application("k1", "nav", 10, 20), application("k2", "fresh", 5, 6)}}};
    testing::Sim_process service(FLASHTALLY_PM_SIM_BINARY,
                                 {"--instance", "7", "--apps", apps, "--manifest", manifest, "--address", "127.0.0.1"},
                                 output.path_of("pm-sim.log"));
    ASSERT_TRUE(service.wait_for_output("offering", std::chrono::seconds(20))) << service.output();

    const Result listed =
        run_in_state({"list", "--json", "--instance", "7", "--manifest", manifest, "--timeout-ms", "10000"});

    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    // As every --json output of the tools: one line, the keys in their documented order.
    EXPECT_EQ(listed.out.find('\n'), listed.out.size() - 1) << listed.out;
    std::vector<std::string> nav_keys;
    for (const auto& item : nlohmann::ordered_json::parse(listed.out)) {
        if (item.at("application") == "nav") {
            for (const auto& member : item.items()) {
                nav_keys.push_back(member.key());
            }
            std::vector<std::string> forecast_keys;
            for (const auto& member : item.at("forecast").items()) {
                forecast_keys.push_back(member.key());
            }
            EXPECT_EQ(forecast_keys, (std::vector<std::string>{"writes_per_year", "soft_budget_reached"}));
        }
    }
    EXPECT_EQ(nav_keys, (std::vector<std::string>{"application", "time_of_first_use", "first_use", "acc_soft_limit",
                                                  "acc_hard_limit", "years_in_use", "in_force", "forecast"}));
    std::map<std::string, nlohmann::json> by_name;
    for (const nlohmann::json& item : nlohmann::json::parse(listed.out)) {
        by_name[item.at("application").get<std::string>()] = item;
    }
    ASSERT_EQ(by_name.size(), 3U) << listed.out;
    EXPECT_EQ(by_name["nav"]["years_in_use"], 2);
    EXPECT_EQ(by_name["nav"]["acc_soft_limit"], 10);
    EXPECT_EQ(by_name["nav"]["in_force"], (nlohmann::json{{"years_in_use", 3}, {"acc_soft_limit", 30},
                                                          {"acc_hard_limit", 60}}));
    EXPECT_FALSE(by_name["fresh"].contains("years_in_use")) << "not in the storage";
    EXPECT_EQ(by_name["fresh"]["in_force"], (nlohmann::json{{"years_in_use", 1}, {"acc_soft_limit", 5},
                                                            {"acc_hard_limit", 6}}));
    EXPECT_TRUE(by_name["gone"]["in_force"].is_null()) << "the service does not report it";

    const Result table = run_in_state({"list", "--instance", "7", "--manifest", manifest, "--timeout-ms", "10000"});
    ASSERT_EQ(table.status, 0) << table.err;
    // 5 writes in two years of use: 2 a year, far below the 10 the budget grows by.
    EXPECT_THAT(table.out, ::testing::ContainsRegex("\nnav +[-0-9T:Z]+ +2 +10 +20 +3 +30 +60 +2 +never\n"));
    EXPECT_THAT(table.out, ::testing::ContainsRegex("\nfresh +not booked yet +- +- +- +1 +5 +6 +- +-\n"));

    // Another instance does not answer: the years now still show, the budgets are unknown.
    const Result unanswered =
        run_in_state({"list", "--json", "--instance", "8", "--manifest", manifest, "--timeout-ms", "300"});
    ASSERT_EQ(unanswered.status, 0) << unanswered.err;
    EXPECT_THAT(unanswered.err, HasSubstr("statistics service instance 8 not found within 300 ms"));
    const nlohmann::json unknown = nlohmann::json::parse(unanswered.out);
    ASSERT_EQ(unknown.size(), 2U);
    for (const nlohmann::json& item : unknown) {
        EXPECT_TRUE(item["in_force"]["acc_soft_limit"].is_null()) << item;
    }
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait_for_exit(std::chrono::seconds(20)), 0);
}

// "2039-03-04T05:06:07Z" as seconds since the epoch.
std::int64_t epoch_of(const std::string& date)
{
    std::tm parts{};
    const char* end = ::strptime(date.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    EXPECT_TRUE(end != nullptr && *end == '\0') << date;
    return static_cast<std::int64_t>(::timegm(&parts));
}

// The forecast with the budgets and total writes of the statistics service, and the rated endurance of a wear
// configuration on a sysfs tree of the test's own.
TEST_F(Budget_tool, ListForecastsWhenBudgetsAndTheRatedEnduranceAreReached)
{
    constexpr std::int64_t year = 31556952;
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    // Two and a half years of use less an hour: the rates stay just above their round numbers while the test runs.
    const std::int64_t first_use = before - 5 * year / 2 + 3600;
    {
        diagnostics::Persistent_storage storage(open_kvs());
        // Year 3 of use holds 400, year 4 500 (100 a year): 130 writes a year pass 500 in year 4.
        storage.create("nav", Entry{first_use, {300, 0}, 3});
        // 640 booked before year 3: year n holds 440 + 100 n, which the same writes pass in year 15, past 2038.
        storage.create("maps", Entry{first_use, {640, 0}, 3});
        storage.create("slow", Entry{first_use, {0, 0}, 1});
        storage.create("young", Entry{before - 3 * 24 * 3600, {0, 0}, 1});
        storage.sync_to_storage();
    }
    const std::string manifest = output.path_of("manifest.json");
    std::ofstream(manifest) << nlohmann::json{{"interface_address", "127.0.0.1"},
                                              {"sd", {{"port", testing::free_port()}}}};
    const auto app = [](const std::string& name, std::uint64_t total_write) {
        nlohmann::json entry = application("k-" + name, name, 100, 200);
        entry["total_write"] = total_write;
        return entry;
    };
    const std::string apps = output.path_of("apps.json");
    std::ofstream(apps) << nlohmann::json{
        {"applications", {app("nav", 325), app("maps", 325), app("slow", 50), app("young", 5000)}}};
    const std::string sysfs = output.path_of("sys");
    std::filesystem::create_directories(sysfs + "/fs/ext4/vda1");
    std::ofstream(sysfs + "/fs/ext4/vda1/lifetime_write_kbytes") << "1000\n";
    const std::string wear = output.path_of("flashtally_wear.json");
    std::ofstream(wear) << nlohmann::json{{"device", "vda"}, {"partition", "vda1"}, {"sysfs_root", sysfs},
                                          {"rated_endurance_kib", 10000}};
    testing::Sim_process service(FLASHTALLY_PM_SIM_BINARY,
                                 {"--instance", "7", "--apps", apps, "--manifest", manifest, "--address", "127.0.0.1"},
                                 output.path_of("pm-sim.log"));
    ASSERT_TRUE(service.wait_for_output("offering", std::chrono::seconds(20))) << service.output();
    const std::vector<std::string> asked{"list", "--instance", "7", "--manifest", manifest, "--timeout-ms", "10000",
                                         "--wear-config", wear};
    std::vector<std::string> asked_json = asked;
    asked_json.push_back("--json");

    const Result listed = run_in_state(asked_json);
    const Result table = run_in_state(asked);
    const auto after = static_cast<std::int64_t>(std::time(nullptr));

    ASSERT_EQ(listed.status, 0) << listed.err;
    std::map<std::string, nlohmann::json> forecasts;
    for (const nlohmann::json& item : nlohmann::json::parse(listed.out)) {
        forecasts[item.at("application").get<std::string>()] = item.at("forecast");
    }
    ASSERT_EQ(forecasts.size(), 4U) << listed.out;
    // The date follows from the history at the moment the tool ran, between before and after.
    const auto expect_date = [&](const nlohmann::json& forecast, std::int64_t budget) {
        ASSERT_TRUE(forecast.at("soft_budget_reached").is_string()) << forecast;
        const std::int64_t reached = epoch_of(forecast.at("soft_budget_reached").get<std::string>());
        EXPECT_GE(reached, first_use + budget * (before - first_use) / 325 + 1) << forecast;
        EXPECT_LE(reached, first_use + budget * (after - first_use) / 325 + 1) << forecast;
    };
    EXPECT_EQ(forecasts["nav"].at("writes_per_year"), 130);
    expect_date(forecasts["nav"], 500);
    EXPECT_EQ(forecasts["maps"].at("writes_per_year"), 130);
    expect_date(forecasts["maps"], 640 + 13 * 100);
    EXPECT_GE(forecasts["maps"].at("soft_budget_reached").get<std::string>(), "2039");
    EXPECT_EQ(forecasts["slow"].at("writes_per_year"), 20);
    EXPECT_TRUE(forecasts["slow"].at("soft_budget_reached").is_null());
    EXPECT_TRUE(forecasts["young"].at("soft_budget_reached").is_null()) << "three days of history";
    // The file system wrote 1000 KiB since the earliest first use: 10000 KiB after ten times as long.
    const auto expect_endurance_reached = [&](const std::string& date) {
        EXPECT_GE(epoch_of(date), first_use + 10 * (before - first_use)) << date;
        EXPECT_LE(epoch_of(date), first_use + 10 * (after - first_use)) << date;
    };
    for (const auto& [name, forecast] : forecasts) {
        const nlohmann::json& endurance = forecast.at("endurance");
        EXPECT_EQ(endurance.at("rated_endurance_kib"), 10000) << name;
        EXPECT_EQ(endurance.at("lifetime_written_kib"), 1000) << name;
        EXPECT_EQ(endurance.at("used_percent"), 10.0) << name;
        expect_endurance_reached(endurance.at("reached").get<std::string>());
    }

    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_THAT(table.out, HasSubstr("  WRITES PER YEAR  SOFT BUDGET REACHED\n"));
    EXPECT_THAT(table.out, ::testing::ContainsRegex("\nslow +[-0-9T:Z]+ +1 +0 +0 +3 +300 +600 +20 +never\n"));
    EXPECT_THAT(table.out, ::testing::ContainsRegex("\nyoung +[-0-9T:Z]+ +1 +0 +0 +1 +100 +200 +[0-9]+ +under a "
                                                    "week of use\n"));
    EXPECT_THAT(table.out, ::testing::ContainsRegex("\nnav +[-0-9T:Z]+ +3 +300 +0 +3 +400 +[0-9]+ +130 +20[0-9-]+T"));
    const std::string endurance_line = "\nRated endurance of vda: 10000 KiB, 1000 KiB written over the life of file "
                                       "system vda1 (10.0% used), reached at this rate: ";
    const auto endurance_at = table.out.find(endurance_line);
    ASSERT_NE(endurance_at, std::string::npos) << table.out;
    const std::string endurance_date = table.out.substr(endurance_at + endurance_line.size());
    EXPECT_EQ(endurance_date.size(), 21U) << "the date and the line's end: " << endurance_date;
    expect_endurance_reached(endurance_date.substr(0, 20));

    // Without the rated endurance there is no endurance forecast.
    std::ofstream(wear) << nlohmann::json{{"device", "vda"}, {"sysfs_root", sysfs}};
    const Result without = run_in_state(asked_json);
    ASSERT_EQ(without.status, 0) << without.err;
    EXPECT_FALSE(nlohmann::json::parse(without.out)[0]["forecast"].contains("endurance")) << without.out;
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait_for_exit(std::chrono::seconds(20)), 0);
}

TEST_F(Budget_tool, AWearConfigurationThatCannotBeUsedIsNotedAndTheListGoesOn)
{
    const std::string wear = output.path_of("flashtally_wear.json");
    std::ofstream(wear) << R"({"rated_endurance_kib": 0})";

    const Result listed = run_in_state({"list", "--json", "--timeout-ms", "0", "--wear-config", wear});

    EXPECT_EQ(listed.status, 0);
    EXPECT_THAT(listed.err, HasSubstr("flashtally-budget: wear configuration not used: flashtally_wear.json: bad "
                                      "value of \"rated_endurance_kib\""));
    EXPECT_EQ(nlohmann::json::parse(listed.out), nlohmann::json::array());
}

TEST_F(Budget_tool, PutReplacesAnEntryAndKeepsTheOthers)
{
    ASSERT_EQ(run_in_state({"put", "a", "--first-use", "10", "--soft", "1", "--hard", "1", "--years", "1"}).status, 0);
    ASSERT_EQ(run_in_state({"put", "b", "--first-use", "20", "--soft", "2", "--hard", "2", "--years", "2"}).status, 0);
    ASSERT_EQ(run_in_state({"put", "a", "--years", "9", "--soft", "18446744073709551615", "--hard", "0",
                            "--first-use", "-9223372036854775808"})
                  .status,
              0);

    const diagnostics::Persistent_storage storage(open_kvs());
    EXPECT_EQ(storage.read("a"), boost::optional<Entry>(Entry{INT64_MIN, {UINT64_MAX, 0}, 9}));
    EXPECT_EQ(storage.read("b"), boost::optional<Entry>(Entry{20, {2, 2}, 2}));
}

struct Bad_arguments_case {
    std::vector<std::string> arguments;
    std::string message;
};

void PrintTo(const Bad_arguments_case& test_case, std::ostream* out)
{
    for (const std::string& argument : test_case.arguments) {
        *out << argument.substr(0, 40) << ' ';
    }
}

class Budget_tool_bad_arguments : public Budget_tool, public ::testing::WithParamInterface<Bad_arguments_case> {};

TEST_P(Budget_tool_bad_arguments, FailWithAMessageAndTouchNothing)
{
    const Result result = run_in_state(GetParam().arguments);

    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr(GetParam().message));
    // One line naming the problem, then the pointer to --help.
    EXPECT_THAT(result.err,
                MatchesRegex("flashtally-budget: [^\n]+\nTry 'flashtally-budget --help' for more information\\.\n"));
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_TRUE(state.file_names().empty());
}

const std::vector<std::string> put_app{"put", "app", "--first-use", "1", "--soft", "1", "--hard", "1"};

std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Budget_tool_bad_arguments,
    ::testing::Values(Bad_arguments_case{{}, "no command given"},
                      Bad_arguments_case{{"remove", "app"}, "unknown command remove"},
                      Bad_arguments_case{{"list", "extra"}, "list takes no arguments"},
                      Bad_arguments_case{{"list", "--verbose"}, "unknown option --verbose"},
                      Bad_arguments_case{{"list", "--years", "2"}, "--years belongs to put"},
                      Bad_arguments_case{{"list", "--timeout-ms", "soon"}, "--timeout-ms needs a whole number"},
                      Bad_arguments_case{{"list", "--instance", ""}, "--instance needs a non-empty id"},
                      Bad_arguments_case{{"list", "--wear-config", "/nonexistent/flashtally_wear.json"},
                                         "--wear-config"},
                      Bad_arguments_case{with(put_app, {"--years", "1", "--instance", "1"}), "belong to list"},
                      Bad_arguments_case{put_app, "put needs --years"},
                      Bad_arguments_case{with(put_app, {"--years"}), "option --years needs a value"},
                      Bad_arguments_case{with(put_app, {"--years", "0"}), "--years counts from 1"},
                      Bad_arguments_case{with(put_app, {"--years", "4294967296"}),
                                         "--years needs a number up to 4294967295"},
                      Bad_arguments_case{with(put_app, {"--years", "2", "--years", "3"}), "given twice"},
                      Bad_arguments_case{with(put_app, {"--years", "2x"}), "needs a whole number"},
                      Bad_arguments_case{with(put_app, {"--years", " 2"}), "needs a whole number"},
                      Bad_arguments_case{{"put", "app", "--first-use", "1", "--soft", "-1", "--hard", "1", "--years",
                                          "1"},
                                         "--soft needs a whole number >= 0"},
                      Bad_arguments_case{{"put", "app", "--first-use", "9223372036854775808", "--soft", "1", "--hard",
                                          "1", "--years", "1"},
                                         "out of range"},
                      Bad_arguments_case{{"put", "app", "--first-use", "1", "--soft", "18446744073709551616",
                                          "--hard", "1", "--years", "1"},
                                         "--soft needs a number up to 18446744073709551615"},
                      Bad_arguments_case{{"put", "--first-use", "1", "--soft", "1", "--hard", "1", "--years", "1"},
                                         "exactly one application name"},
                      Bad_arguments_case{with(put_app, {"--years", "1", "--json"}), "--json belongs to list"}));

// The daemon books names as long as a statistics reply carries them; the tool takes them too.
TEST_F(Budget_tool, PutTakesALongApplicationName)
{
    const std::string name(2000, 'n');
    const Result put = run_in_state({"put", name, "--first-use", "256", "--soft", "1", "--hard", "2", "--years", "3"});

    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(diagnostics::Persistent_storage(open_kvs()).read(name), boost::optional<Entry>(Entry{256, {1, 2}, 3}));
}

TEST_F(Budget_tool, MissingStorageDirectoryIsAnError)
{
    const Result result = run({"--state-dir", state.path_of("absent"), "list", "--timeout-ms", "0"});

    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("Storage directory not found"));
    EXPECT_FALSE(std::filesystem::exists(state.path_of("absent")));
}

TEST_F(Budget_tool, DamagedStorageIsReportedAndLeftAsItIs)
{
    ASSERT_EQ(run_in_state({"put", "app", "--first-use", "1", "--soft", "1", "--hard", "1", "--years", "1"}).status, 0);
    std::vector<std::uint8_t> bytes = test::State_directory::read_bytes(storage_file());
    bytes[bytes.size() / 2] ^= 0x01;
    test::State_directory::write_bytes(storage_file(), bytes);
    const std::vector<std::string> files = state.file_names();

    const Result list = run_in_state({"list", "--timeout-ms", "0"});
    const Result put = run_in_state({"put", "x", "--first-use", "1", "--soft", "1", "--hard", "1", "--years", "1"});

    EXPECT_EQ(list.status, 1);
    EXPECT_THAT(list.err, HasSubstr("Damaged storage file " + storage_file() + ": checksum mismatch"));
    EXPECT_EQ(put.status, 1);
    EXPECT_THAT(put.err, HasSubstr("checksum mismatch"));
    EXPECT_EQ(state.file_names(), files);
    EXPECT_EQ(test::State_directory::read_bytes(storage_file()), bytes);
}

TEST_F(Budget_tool, UnreadableEntryIsListedAndFailsTheListing)
{
    {
        ara::per::KeyValueStorage kvs = open_kvs();
        kvs.SetValue("broken", ara::per::KvsType(std::string("not an entry")));
        kvs.SyncToStorage();
    }
    ASSERT_EQ(
        run_in_state({"put", "good", "--first-use", "1", "--soft", "1", "--hard", "1", "--years", "1"}).status, 0);

    const Result result = run_in_state({"list", "--json", "--timeout-ms", "0"});

    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("entry broken is unreadable"));
    const nlohmann::json list = nlohmann::json::parse(result.out);
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0]["application"], "broken");
    EXPECT_THAT(list[0]["error"].get<std::string>(), HasSubstr("not binary"));
    EXPECT_EQ(list[1]["years_in_use"], 1);
}

TEST_F(Budget_tool, ControlCharactersInNamesAreEscapedInTheTable)
{
    ASSERT_EQ(run_in_state({"put", "evil\x1b[2J", "--first-use", "0", "--soft", "1", "--hard", "1", "--years", "1"})
                  .status,
              0);

    const Result result = run_in_state({"list", "--timeout-ms", "0"});

    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, HasSubstr("evil\\x1B[2J"));
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

TEST_F(Budget_tool, HelpDescribesTheCommands)
{
    const Result result = run({"--help"});

    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, HasSubstr("put NAME --first-use EPOCH_SECONDS --soft N --hard N --years N"));
}

// A running daemon holds the state directory and books entries only when it starts: put refuses, naming it, and
// --force writes all the same.
TEST_F(Budget_tool, PutRefusesWhileADaemonHoldsTheDirectoryUnlessForced)
{
    const testing::Lock_holder daemon(state.path(), testing::Lock_holder::View::kWritable);
    ASSERT_TRUE(daemon.holding()) << daemon.why();
    const std::vector<std::string> put{"put", "app", "--first-use", "256", "--soft", "1", "--hard", "2", "--years", "3"};

    const Result refused = run_in_state(put);

    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("in use by process " + std::to_string(daemon.pid())));
    EXPECT_THAT(refused.err, HasSubstr(": nothing written; stop flashtally first (systemctl stop flashtally), or "
                                       "give --force to write the entry now for the daemon's next start"));
    EXPECT_FALSE(open_kvs().HasKey("app"));

    std::vector<std::string> forced = put;
    forced.insert(forced.begin(), "--force");
    const Result written = run_in_state(forced);

    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_THAT(written.err, HasSubstr("in use by process " + std::to_string(daemon.pid())));
    EXPECT_THAT(written.err, HasSubstr("; written now, the running daemon does not see it: flashtally books it at "
                                       "its next start"));
    std::array<std::uint8_t, 32> stored{};
    open_kvs().GetValue("app").GetBinary(stored.data(), stored.size());
    EXPECT_EQ(stored, example_bytes);
}

// Run by root on the daemon's directory, put leaves files the daemon's user can read.
TEST_F(Budget_tool, PutByRootWritesAsTheOwnerOfTheStateDirectory)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    constexpr uid_t daemon_user = 65534;
    constexpr gid_t daemon_group = 65534;
    ASSERT_EQ(::chown(state.path().c_str(), daemon_user, daemon_group), 0);

    const Result put = run_in_state({"put", "app", "--first-use", "256", "--soft", "1", "--hard", "2", "--years", "3"});

    ASSERT_EQ(put.status, 0) << put.err;
    for (const std::string& name : state.file_names()) {
        struct stat status {};
        ASSERT_EQ(::stat(state.path_of(name).c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, daemon_user) << name;
        EXPECT_EQ(status.st_gid, daemon_group) << name;
    }
    EXPECT_THAT(state.file_names(), ::testing::Contains(std::string(budget_storage_name) + ".kvs"));
}

}  // namespace
}  // namespace flashtally
