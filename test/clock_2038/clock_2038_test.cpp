// The clock past the end of the signed 32-bit time: the daemon and its tools with the clock at
// 2038-01-19T03:14:08Z, the first second such a count cannot hold, and on the leap day 2040-02-29, across restarts.
// Every time on the way from the clock to the budget storage, the logs and the tools' dates must come out right.
#include "test/e2e/daemon_fixture.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <variant>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

constexpr std::int64_t first_second_past_int32 = 2147483648;  // 2038-01-19T03:14:08Z
// How long after its start a faked clock may be read and still count as "at" that moment: a start under an
// emulator on a loaded machine included.
constexpr std::int64_t moment_slack = 300;
const char* const past_int32 = "2038-01-19 03:14:08";
const char* const leap_day_2040 = "2040-02-29 12:00:00";

class Clock_2038_test : public Daemon_e2e_test {
protected:
    void SetUp() override
    {
        Daemon_e2e_test::SetUp();
        if (!fast_clock_available()) {
            GTEST_SKIP() << "needs libfaketime (Debian package faketime)";
        }
    }

    // libfaketime's clock from the moment (UTC) on, running at the real rate. The monotonic clock stays real, so
    // that the runtime's timers and the sleeps are untouched.
    static std::map<std::string, std::string> clock_from(const std::string& moment)
    {
        return with_faked_clock({{"FAKETIME", "@" + moment}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}, {"TZ", "UTC"}});
    }

    // Returns the index of the daemon's first output line of this start.
    std::size_t start_daemon_at(const std::string& moment, const std::string& dlt_pipe_directory = "")
    {
        const std::size_t first_line = daemon ? daemon_lines().size() : 0;
        start_daemon(dlt_pipe_directory, clock_from(moment));
        EXPECT_TRUE(notify->wait_for("READY=1", seconds(60))) << "no READY=1";
        return first_line;
    }

    // flashtally-diag --json with its own clock at the moment.
    nlohmann::json read_at(const std::string& did, const std::string& moment)
    {
        const Run_result result =
            run_to_end({FLASHTALLY_DIAG_BINARY, "--manifest", manifest_path, "--instance", "1", "--json", "read", did},
                       temp.path() + "/diag.out", seconds(20), clock_from(moment));
        EXPECT_EQ(result.exit_status, 0) << "DID " << did << ": " << result.output;
        return nlohmann::json::parse(result.output, nullptr, false);
    }

    // flashtally-budget list --json with its own clock at the moment, keyed by application.
    std::map<std::string, nlohmann::json> budget_list_at(const std::string& moment)
    {
        const Run_result listed = run_to_end({FLASHTALLY_BUDGET_BINARY, "--state-dir", state_dir, "list", "--json"},
                                             temp.path() + "/budget.out", seconds(20), clock_from(moment));
        EXPECT_EQ(listed.exit_status, 0) << listed.output;
        std::map<std::string, nlohmann::json> entries;
        for (const nlohmann::json& entry : nlohmann::json::parse(listed.output, nullptr, false)) {
            entries[entry.at("application").get<std::string>()] = entry;
        }
        return entries;
    }

    std::vector<std::string> daemon_lines_from(std::size_t first_line) const
    {
        std::vector<std::string> lines = daemon_lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(first_line, lines.size())));
        return lines;
    }
};

// Accumulated soft budget of each application in a DID 0x17F0 answer.
std::map<std::string, std::uint64_t> soft_budgets(const nlohmann::json& answer)
{
    std::map<std::string, std::uint64_t> budgets;
    for (const nlohmann::json& application : answer.at("applications")) {
        budgets[application.at("app_name").get<std::string>()] = application.at("acc_soft_budget").get<std::uint64_t>();
    }
    return budgets;
}

std::optional<std::int64_t> signed_piece(const Private_dlt_daemon::Message& message, std::size_t index)
{
    if (index >= message.arguments.size() || !std::holds_alternative<std::int64_t>(message.arguments[index])) {
        return std::nullopt;
    }
    return std::get<std::int64_t>(message.arguments[index]);
}

// First seen just past the 32-bit limit, restarted on the leap day two years and 41 days later (the third year of
// use, booked with the budgets of the two years it missed), then with the clock set back before the first use.
TEST_F(Clock_2038_test, YearsOfUseBudgetsAndDatesStayRightFromPast2038ToTheLeapDayOf2040AcrossRestarts)
{
    if (access(DLT_DAEMON_BINARY, X_OK) != 0) {
        GTEST_SKIP() << "needs dlt-daemon (Debian package dlt-daemon)";
    }
    Private_dlt_daemon dlt(temp.path());
    ASSERT_TRUE(dlt.start(seconds(10))) << read_file(temp.path() + "/dlt-daemon.log");
    write_config(standard_config());
    start_pm_sim(two_apps);

    const std::size_t first_start = start_daemon_at(past_int32, dlt.pipe_directory());
    const nlohmann::json first = read_at("17f0", past_int32);
    EXPECT_EQ(soft_budgets(first), (std::map<std::string, std::uint64_t>{{"navigation", 1000}, {"map_updater", 5000}}));
    EXPECT_EQ(first.value("time", "").substr(0, 15), "2038-01-19T03:1") << first.dump();
    EXPECT_EQ(read_at("17f2", past_int32).value("budget_exceeded", false), true);
    stop_daemon_expecting(0);
    std::vector<std::string> lines = daemon_lines_from(first_start);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().substr(0, 15), "2038-01-19 03:1") << "the console line's time";
    EXPECT_EQ(count_lines(lines, "Init years in use: 1 acc soft limit: 1000 acc hard limit: 2000 for application: "
                                 "navigation"),
              1U);
    // The clock read at the start was taken as it is, not found implausible and read again later.
    EXPECT_EQ(count_lines(lines, "Implausible clock"), 0U);
    EXPECT_EQ(count_lines(lines, "Plausible clock:"), 0U);

    std::map<std::string, nlohmann::json> stored = budget_list_at(leap_day_2040);
    std::int64_t first_use = 0;
    for (const char* name : {"navigation", "map_updater"}) {
        ASSERT_EQ(stored.count(name), 1U) << name;
        const nlohmann::json& entry = stored.at(name);
        first_use = entry.at("time_of_first_use").get<std::int64_t>();
        EXPECT_GE(first_use, first_second_past_int32) << name;
        EXPECT_LT(first_use, first_second_past_int32 + moment_slack) << name;
        EXPECT_EQ(entry.at("first_use").get<std::string>().substr(0, 15), "2038-01-19T03:1") << name;
        EXPECT_EQ(entry.at("years_in_use"), 1) << name;
        // What a start on the leap day books, as the tool works it out with its own clock.
        EXPECT_EQ(entry.at("in_force").at("years_in_use"), 3) << name;
    }
    EXPECT_EQ(stored.at("navigation").at("in_force").at("acc_soft_limit"), 3000);

    const std::size_t second_start = start_daemon_at(leap_day_2040, dlt.pipe_directory());
    const nlohmann::json second = read_at("17f0", leap_day_2040);
    EXPECT_EQ(soft_budgets(second),
              (std::map<std::string, std::uint64_t>{{"navigation", 3000}, {"map_updater", 15000}}));
    EXPECT_EQ(second.value("time", "").substr(0, 15), "2040-02-29T12:0") << second.dump();
    EXPECT_EQ(read_at("17f2", leap_day_2040).value("budget_exceeded", true), false);
    stop_daemon_expecting(0);
    lines = daemon_lines_from(second_start);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().substr(0, 15), "2040-02-29 12:0") << "the console line's time";
    EXPECT_EQ(count_lines(lines, "Set years in use: 3 acc soft limit: 3000 acc hard limit: 6000 for application: "
                                 "navigation"),
              1U);
    EXPECT_EQ(count_lines(lines, "Set years in use: 3 acc soft limit: 15000 acc hard limit: 21000 for application: "
                                 "map_updater"),
              1U);
    EXPECT_EQ(count_lines(lines, "is smaller than persisted time of first use"), 0U);
    EXPECT_EQ(count_lines(lines, "Implausible clock"), 0U);
    EXPECT_EQ(count_lines(lines, "Plausible clock:"), 0U);

    stored = budget_list_at(leap_day_2040);
    ASSERT_EQ(stored.count("navigation"), 1U);
    EXPECT_EQ(stored.at("navigation").at("years_in_use"), 3);
    EXPECT_EQ(stored.at("navigation").at("acc_soft_limit"), 2000) << "the two completed years";
    EXPECT_EQ(stored.at("map_updater").at("acc_soft_limit"), 10000) << "the two completed years";

    // Set back to a time a signed 32-bit count still holds, before the first use: the comparison of the two
    // must be made on all 64 bits, else the stored time would read as 1901 and the clock as ahead of it.
    const std::size_t third_start = start_daemon_at("2038-01-19 03:00:00", dlt.pipe_directory());
    EXPECT_EQ(soft_budgets(read_at("17f0", "2038-01-19 03:00:00")),
              (std::map<std::string, std::uint64_t>{{"navigation", 3000}, {"map_updater", 15000}}));
    stop_daemon_expecting(0);
    lines = daemon_lines_from(third_start);
    EXPECT_EQ(count_lines(lines, "Persisted years in use: 3 will be used due to negative time difference"), 2U);
    EXPECT_EQ(count_lines(lines, "Implausible clock"), 0U);
    EXPECT_EQ(count_lines(lines, "Plausible clock:"), 0U);
    ASSERT_TRUE(dlt.wait_until(seconds(20), [](const std::vector<Private_dlt_daemon::Message>& messages) {
        return std::any_of(messages.begin(), messages.end(), [](const Private_dlt_daemon::Message& message) {
            return !message.texts.empty() && message.texts.front() == "Current time:";
        });
    })) << "the clock warning did not arrive on DLT";
    for (const Private_dlt_daemon::Message& message : dlt.messages()) {
        if (message.texts.empty() || message.texts.front() != "Current time:") {
            continue;
        }
        // As 64-bit signed arguments: the clock below 2^31, the stored first use above it.
        const std::optional<std::int64_t> clock = signed_piece(message, 1);
        const std::optional<std::int64_t> stored_first_use = signed_piece(message, 3);
        ASSERT_TRUE(clock && stored_first_use) << "arguments not 64-bit signed";
        EXPECT_LT(*clock, first_second_past_int32);
        EXPECT_GE(*clock, first_second_past_int32 - 14 * 60 - 8);
        EXPECT_GE(*stored_first_use, first_second_past_int32);
    }
    stored = budget_list_at(leap_day_2040);
    EXPECT_EQ(stored.at("navigation").at("years_in_use"), 3) << "a stored year of use ahead of the clock stays";
}

struct Damage_case {
    const char* moment;
    // What the stamp of the moved-aside file starts with: the date, the hour and the tens of minutes.
    const char* stamp_start;
};

void PrintTo(const Damage_case& test_case, std::ostream* out) { *out << test_case.moment; }

class Clock_2038_damaged_storage : public Clock_2038_test, public ::testing::WithParamInterface<Damage_case> {};

// A damaged storage file is kept for inspection under a name with the time it was found.
TEST_P(Clock_2038_damaged_storage, IsMovedAsideUnderTheStampOfTheClock)
{
    const std::string storage_file = state_dir + "/flashtally_BkupByEmBoot.kvs";
    write_file(storage_file, "not a storage file\n");
    write_config(standard_config());
    start_pm_sim(two_apps);

    const std::size_t start = start_daemon_at(GetParam().moment);
    EXPECT_EQ(read_at("17f2", GetParam().moment).value("budget_exceeded", false), true);
    stop_daemon_expecting(0);

    const std::string aside_prefix = storage_file + ".damaged-";
    std::vector<std::string> moved;
    for (const auto& entry : std::filesystem::directory_iterator(state_dir)) {
        if (entry.path().string().rfind(aside_prefix, 0) == 0) {
            moved.push_back(entry.path().string());
        }
    }
    ASSERT_EQ(moved.size(), 1U);
    const std::regex stamp(std::string(GetParam().stamp_start) + "[0-9]{3}Z");
    EXPECT_TRUE(std::regex_match(moved.front().substr(aside_prefix.size()), stamp)) << moved.front();
    EXPECT_EQ(count_lines(daemon_lines_from(start), "moved to " + moved.front()), 1U);
    std::filesystem::remove(moved.front());
}

INSTANTIATE_TEST_SUITE_P(Moments, Clock_2038_damaged_storage,
                         ::testing::Values(Damage_case{past_int32, "20380119T031"},
                                           Damage_case{leap_day_2040, "20400229T120"}),
                         [](const ::testing::TestParamInfo<Damage_case>& info) {
                             return std::string(info.param.stamp_start).substr(0, 8);
                         });

}  // namespace
}  // namespace e2e
}  // namespace flashtally
