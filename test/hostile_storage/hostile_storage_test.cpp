// A failing flash and a wrong clock against the real daemon: every case ends with a diagnostic readout that must
// be answered within answer_limit.
#include "test/e2e/daemon_fixture.hpp"
#include "test/support/bind_mount.hpp"
#include "test/support/read_only_mount.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

using flashtally::testing::Bind_mount;
using flashtally::testing::Read_only_mount;

// How long a readout may take, start of flashtally-diag included; its request timeout is 10 s.
constexpr seconds answer_limit{20};
constexpr std::int64_t seconds_per_year = 31556952;
const std::string storage_base = state_dir + "/flashtally_BkupByEmBoot";

class Hostile_storage_test : public Daemon_e2e_test {
protected:
    // Both runtimes take statistics replies of this size.
    void set_max_message_size(std::size_t bytes) const
    {
        for (const std::string& path : {config_dir + "/flashtally_com.json", manifest_path}) {
            nlohmann::json manifest = nlohmann::json::parse(read_file(path));
            manifest["max_message_size"] = bytes;
            write_file(path, manifest.dump(4));
        }
    }

    // The daemon with libfaketime preloaded and configured by the given variables; none for the real clock.
    void start_daemon_with_clock(const std::map<std::string, std::string>& clock)
    {
        std::map<std::string, std::string> environment{{"NOTIFY_SOCKET", notify->path()},
                                                       {"DLT_PIPE_DIR", temp.path() + "/no-dlt"}};
        if (!clock.empty()) {
            environment.insert(clock.begin(), clock.end());
            environment = with_faked_clock(environment);
        }
        daemon.emplace(std::vector<std::string>{FLASHTALLY_DAEMON_BINARY}, environment, temp.path() + "/daemon.log");
        readouts_answered = 0;
        ASSERT_TRUE(notify->wait_for("READY=1", seconds(60))) << "no READY=1";
    }

    // A readout as a diagnostic client makes it; the answer's bytes. Returns once the daemon's output shows the
    // reply too: the console writes a burst of lines from its own thread a moment after they are logged, so the
    // lines a readout logs are counted only after its reply's incident, which is logged last.
    std::string read_did(const std::string& did)
    {
        const Run_result result = run_to_end({FLASHTALLY_DIAG_BINARY, "--manifest", manifest_path, "--instance", "1",
                                              "--raw", "read", did},
                                             temp.path() + "/diag.out", answer_limit);
        EXPECT_EQ(result.exit_status, 0) << "DID " << did << ": " << result.output;
        ++readouts_answered;
        const auto deadline = std::chrono::steady_clock::now() + seconds(5);
        while (daemon_lines_with("Method_call_response_tx") < readouts_answered &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_GE(daemon_lines_with("Method_call_response_tx"), readouts_answered) << "reply not in the output";
        return trimmed(result.output);
    }

    void plant(const std::string& name, std::int64_t first_use, int years)
    {
        const Run_result planted = budget({"put", name, "--first-use", std::to_string(first_use), "--soft", "0",
                                           "--hard", "0", "--years", std::to_string(years)});
        ASSERT_EQ(planted.exit_status, 0) << planted.output;
    }

    std::size_t daemon_lines_with(const std::string& text) const { return count_lines(daemon_lines(), text); }

    // Polls the daemon's output for a line, at most for the limit.
    bool daemon_writes(const std::string& text, std::chrono::milliseconds limit) const
    {
        return wait_for_line(*daemon, text, limit).has_value();
    }

private:
    std::size_t readouts_answered{0};
};

// Applications within their second year's budget, over the first year's.
std::vector<App> applications(std::size_t count, std::size_t name_length)
{
    std::vector<App> apps;
    for (std::size_t index = 0; index < count; ++index) {
        char key[32];
        std::snprintf(key, sizeof key, "k%05zu", index);
        std::string name = "app-" + std::to_string(index);
        name.resize(std::max(name.size(), name_length), 'n');
        apps.push_back(App{key, name, 10, 1500, 1000, 3000});
    }
    return apps;
}

struct Large_case {
    const char* description;
    std::size_t applications;
    std::size_t name_length;
};

class Hostile_storage_large : public Hostile_storage_test, public ::testing::WithParamInterface<Large_case> {};

// Every application of a large reply is booked, so a year later none of them is still in year 1.
TEST_P(Hostile_storage_large, ApplicationsAreBookedAndAYearLaterInTheirSecondYear)
{
    if (!fast_clock_available()) {
        GTEST_SKIP() << "needs libfaketime (Debian package faketime)";
    }
    const std::vector<App> apps = applications(GetParam().applications, GetParam().name_length);
    set_max_message_size(1024 * 1024);
    write_config(standard_config());
    start_pm_sim(apps);

    ASSERT_NO_FATAL_FAILURE(start_daemon_with_clock({}));
    EXPECT_EQ(read_did("17f2"), "01") << "year 1: every application is over its first budget";
    stop_daemon_expecting(0);
    std::map<std::string, nlohmann::json> booked = budget_entries();
    ASSERT_EQ(booked.size(), apps.size());

    // Restarted a year and two days later.
    notify = std::make_unique<Notify_socket>(temp.path() + "/notify-2.sock");
    ASSERT_NO_FATAL_FAILURE(start_daemon_with_clock({{"FAKETIME", "+367d"}}));
    EXPECT_EQ(read_did("17f2"), "00") << "year 2: every application is within its accumulated budget";
    stop_daemon_expecting(0);

    booked = budget_entries();
    ASSERT_EQ(booked.size(), apps.size());
    for (const App& app : apps) {
        ASSERT_EQ(booked.count(app.name), 1U) << app.name.substr(0, 40);
        EXPECT_EQ(booked[app.name].at("years_in_use"), 2) << app.name.substr(0, 40);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile_storage_large,
                         ::testing::Values(Large_case{"five_thousand_applications", 5000, 0},
                                           Large_case{"name_of_2000_bytes", 1, 2000}),
                         [](const ::testing::TestParamInfo<Large_case>& info) {
                             return std::string(info.param.description);
                         });

// A read-only state directory: the daemon answers, books in memory and makes the bookings durable once it can.
TEST_F(Hostile_storage_test, ReadOnlyStateDirectoryKeepsTheDaemonAnsweringAndTheBookingsUntilTheSyncSucceeds)
{
    if (!fast_clock_available()) {
        GTEST_SKIP() << "needs libfaketime (Debian package faketime)";
    }
    use_fast_clock();
    write_config(standard_config());
    // Booked two and a half years ago in year 1: the daemon moves it to year 3.
    const std::int64_t booked_at = static_cast<std::int64_t>(std::time(nullptr)) - 5 * seconds_per_year / 2;
    ASSERT_NO_FATAL_FAILURE(plant("navigation", booked_at, 1));
    std::optional<Read_only_mount> read_only;
    read_only.emplace(state_dir);
    if (!read_only->available()) {
        GTEST_SKIP() << "cannot make the state directory read-only: " << read_only->why();
    }
    start_pm_sim(two_apps);
    ASSERT_NO_FATAL_FAILURE(start_daemon_with_clock({{"FAKETIME", "+0 x60"}}));

    // The map updater, over its first year's budget, is booked in memory only: its year is provisional, and held
    // against its writes all the same.
    EXPECT_EQ(read_did("17f2"), "01");
    EXPECT_FALSE(read_did("17f0").empty());
    EXPECT_EQ(daemon_lines_with("Budget of application map_updater is provisional: the budget storage cannot be "
                                "written"),
              1U);
    EXPECT_EQ(daemon_lines_with("Soft budget exceeded by application map_updater"), 1U);
    EXPECT_EQ(daemon_lines_with("Set years in use: 3 acc soft limit: 3000 acc hard limit: 6000 for application: "
                                "navigation"),
              1U);
    // Two periodic passes, each followed by a retry that fails quietly.
    ASSERT_TRUE(wait_for_line(*daemon, "DATA info navigation session(", seconds(20)).has_value());
    const std::size_t first_pass = line_of(daemon_lines(), "DATA info navigation session(");
    ASSERT_TRUE(wait_for_line(*daemon, "DATA info navigation session(", seconds(20), first_pass + 1).has_value());
    EXPECT_EQ(daemon_lines_with("Storage directory " + state_dir + " is not usable ("), 1U);
    EXPECT_EQ(daemon_lines_with("Exception caught during sync_to_storage"), 1U);
    EXPECT_GE(daemon_lines_with("Budget storage sync failed again:"), 1U);

    read_only.reset();
    ASSERT_TRUE(daemon_writes("Budget storage synced after an earlier failure", seconds(20)));
    EXPECT_EQ(read_did("17f2"), "01") << "booked now: the map updater is still over its budget";
    EXPECT_EQ(daemon_lines_with("is provisional:"), 1U) << "warned once";
    stop_daemon_expecting(0);

    std::map<std::string, nlohmann::json> booked = budget_entries();
    ASSERT_EQ(booked.count("map_updater"), 1U);
    EXPECT_EQ(booked["map_updater"].at("years_in_use"), 1);
    EXPECT_EQ(booked["navigation"].at("years_in_use"), 3);
    EXPECT_EQ(booked["navigation"].at("time_of_first_use").get<std::int64_t>(), booked_at);
}

class Hostile_storage_leftover : public Hostile_storage_test, public ::testing::WithParamInterface<const char*> {};

// A directory where the storage keeps its temporary file, its previous generation or its lock.
TEST_P(Hostile_storage_leftover, DirectoryIsMovedAsideAndNewApplicationsAreBooked)
{
    write_config(standard_config());
    ASSERT_NO_FATAL_FAILURE(plant("navigation", static_cast<std::int64_t>(std::time(nullptr)) - 100, 1));
    const std::string leftover = storage_base + GetParam();
    std::filesystem::remove(leftover);
    std::filesystem::create_directories(leftover + "/inside");
    start_pm_sim(two_apps);

    ASSERT_NO_FATAL_FAILURE(start_daemon_with_clock({}));
    EXPECT_EQ(read_did("17f2"), "01") << "the map updater is booked in year 1 and over its budget";
    stop_daemon_expecting(0);

    EXPECT_EQ(daemon_lines_with("Damaged storage file " + leftover + " (not a regular file) moved to"), 1U);
    EXPECT_EQ(daemon_lines_with("Exception caught during sync_to_storage"), 0U);
    EXPECT_FALSE(std::filesystem::is_directory(leftover));
    const std::map<std::string, nlohmann::json> booked = budget_entries();
    EXPECT_EQ(booked.count("map_updater"), 1U);
    EXPECT_EQ(booked.count("navigation"), 1U);
}

INSTANTIATE_TEST_SUITE_P(Names, Hostile_storage_leftover, ::testing::Values(".kvs.tmp", ".kvs.prev", ".lock"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param + 1;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// A board without a real-time clock starts at 1970; time synchronisation sets the clock later.
TEST_F(Hostile_storage_test, ClockAt1970BooksNothingUntilTheClockIsRight)
{
    if (!fast_clock_available()) {
        GTEST_SKIP() << "needs libfaketime (Debian package faketime)";
    }
    write_config(standard_config());
    const std::string clock_file = temp.path() + "/clock";
    write_file(clock_file, "@1970-01-02 00:00:00\n");
    start_pm_sim(two_apps);
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    ASSERT_NO_FATAL_FAILURE(start_daemon_with_clock({{"FAKETIME_TIMESTAMP_FILE", clock_file},
                                                     {"FAKETIME_NO_CACHE", "1"},
                                                     {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}}));

    EXPECT_EQ(read_did("17f2"), "01") << "nothing booked: the map updater in year 1 is over its annual budget";
    EXPECT_EQ(daemon_lines_with("Implausible clock:"), 1U);
    EXPECT_EQ(daemon_lines_with("Budget of application map_updater is provisional: the clock is not plausible"), 1U);
    EXPECT_EQ(daemon_lines_with("Write for key:"), 0U);

    // Time synchronisation: the real clock from now on. Replaced in one step, so that no half-written file is read.
    write_file(clock_file + ".new", "+0\n");
    std::filesystem::rename(clock_file + ".new", clock_file);
    EXPECT_EQ(read_did("17f2"), "01") << "booked with the right clock: the map updater is over its first budget";
    stop_daemon_expecting(0);

    EXPECT_EQ(daemon_lines_with("Implausible clock:"), 1U);
    const std::map<std::string, nlohmann::json> booked = budget_entries();
    for (const char* name : {"navigation", "map_updater"}) {
        ASSERT_EQ(booked.count(name), 1U) << name;
        EXPECT_GE(booked.at(name).at("time_of_first_use").get<std::int64_t>(), before) << name;
        EXPECT_EQ(booked.at(name).at("years_in_use"), 1) << name;
    }
}

// One entry of a raw DID 0x17F0 answer.
struct Readout_entry {
    std::uint64_t scid;
    std::uint64_t acc_soft_budget;
    std::uint64_t total_writes;
    std::uint64_t session_writes;
};

std::vector<Readout_entry> readout_entries(const std::string& raw_answer)
{
    std::istringstream text(raw_answer);
    const std::vector<std::string> bytes{std::istream_iterator<std::string>(text),
                                         std::istream_iterator<std::string>()};
    const auto value_at = [&bytes](std::size_t offset) {
        std::uint64_t value = 0;
        for (std::size_t index = offset; index < offset + 8; ++index) {
            value = (value << 8U) | std::stoul(bytes[index], nullptr, 16);
        }
        return value;
    };
    std::vector<Readout_entry> entries;
    for (std::size_t entry = 9; entry + 32 <= bytes.size(); entry += 32) {
        entries.push_back({value_at(entry), value_at(entry + 8), value_at(entry + 16), value_at(entry + 24)});
    }
    return entries;
}

// The accumulated soft budget of each entry of a raw DID 0x17F0 answer, in the order of the entries.
std::vector<std::uint64_t> accumulated_soft_budgets(const std::string& raw_answer)
{
    std::vector<std::uint64_t> budgets;
    for (const Readout_entry& entry : readout_entries(raw_answer)) {
        budgets.push_back(entry.acc_soft_budget);
    }
    return budgets;
}

// A regular file where the state directory should be: nothing can be booked, the budgets are provisional, and
// DID 0x17F2 says what DID 0x17F0 shows, an application over its budget.
TEST_F(Hostile_storage_test, RegularFileInPlaceOfTheStateDirectoryKeepsBothReadoutsInAgreement)
{
    const std::filesystem::path state(state_dir);
    const std::string parent = temp.path() + "/lib";
    std::filesystem::create_directories(parent);
    write_file(parent + "/" + state.filename().string(), "not a directory\n");
    Bind_mount file_in_place(parent, state.parent_path().string());
    if (!file_in_place.available()) {
        GTEST_SKIP() << "cannot put a file in place of the state directory: " << file_in_place.why();
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(state_dir));
    write_config(standard_config());
    start_pm_sim(two_apps);
    ASSERT_NO_FATAL_FAILURE(start_daemon_with_clock({}));

    for (int read = 0; read < 2; ++read) {
        const std::vector<Readout_entry> entries = readout_entries(read_did("17f0"));
        ASSERT_EQ(entries.size(), 2U);
        // Year 1 for both: the map updater has written 5500 of 5000.
        EXPECT_EQ(entries[1].acc_soft_budget, 5000U);
        EXPECT_EQ(entries[1].total_writes, 5500U);
        EXPECT_EQ(read_did("17f2"), "01") << "read " << read;
    }
    stop_daemon_expecting(0);

    // Once per application and reason, not per read.
    for (const char* name : {"navigation", "map_updater"}) {
        EXPECT_EQ(daemon_lines_with(std::string("Budget of application ") + name +
                                    " is provisional: the budget storage cannot be written - answered with year of "
                                    "use 1 and the annual budget"),
                  1U)
            << name;
    }
    EXPECT_EQ(daemon_lines_with("Soft budget exceeded by application map_updater"), 1U);
    EXPECT_EQ(daemon_lines_with("Soft budget exceeded by application navigation"), 0U);
}

// A time sync that sets the clock thirty years ahead, and corrects it later: nothing is booked from the wrong
// time, so the years of use are right once the clock is.
TEST_F(Hostile_storage_test, ClockFarAheadBooksNothingUntilTheClockIsRight)
{
    if (!fast_clock_available()) {
        GTEST_SKIP() << "needs libfaketime (Debian package faketime)";
    }
    write_config(standard_config());
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    ASSERT_NO_FATAL_FAILURE(plant("navigation", before - 100, 1));
    const std::string clock_file = temp.path() + "/clock";
    write_file(clock_file, "+11000d\n");
    start_pm_sim(two_apps);
    ASSERT_NO_FATAL_FAILURE(start_daemon_with_clock({{"FAKETIME_TIMESTAMP_FILE", clock_file},
                                                     {"FAKETIME_NO_CACHE", "1"},
                                                     {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}}));

    // Year 1 for both, as stored and as new: booked at the wrong time they would be in year 31.
    EXPECT_EQ(accumulated_soft_budgets(read_did("17f0")), (std::vector<std::uint64_t>{1000, 5000}));
    EXPECT_EQ(daemon_lines_with("Implausible clock:"), 1U);
    EXPECT_EQ(daemon_lines_with("is after the latest plausible time:"), 1U);
    EXPECT_EQ(daemon_lines_with("Write for key:"), 0U);

    // The time sync corrects the clock. Replaced in one step, so that no half-written file is read.
    write_file(clock_file + ".new", "+0\n");
    std::filesystem::rename(clock_file + ".new", clock_file);
    EXPECT_EQ(accumulated_soft_budgets(read_did("17f0")), (std::vector<std::uint64_t>{1000, 5000}));
    stop_daemon_expecting(0);

    EXPECT_EQ(daemon_lines_with("Implausible clock:"), 1U);
    const std::map<std::string, nlohmann::json> booked = budget_entries();
    ASSERT_EQ(booked.count("navigation"), 1U);
    ASSERT_EQ(booked.count("map_updater"), 1U);
    EXPECT_EQ(booked.at("navigation").at("time_of_first_use").get<std::int64_t>(), before - 100);
    const std::int64_t first_use = booked.at("map_updater").at("time_of_first_use").get<std::int64_t>();
    EXPECT_GE(first_use, before);
    EXPECT_LT(first_use, before + 24 * 3600) << "booked at the wrong time";
    for (const char* name : {"navigation", "map_updater"}) {
        EXPECT_EQ(booked.at(name).at("years_in_use"), 1) << name;
    }
}

}  // namespace
}  // namespace e2e
}  // namespace flashtally
