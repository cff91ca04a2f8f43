#include "test/e2e/daemon_fixture.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

// The names of a running process's threads, as top -H and ps -T show them.
std::set<std::string> thread_names(pid_t pid)
{
    std::set<std::string> names;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::string name = read_file(task.path().string() + "/comm");
        while (!name.empty() && name.back() == '\n') {
            name.pop_back();
        }
        names.insert(name);
    }
    return names;
}

TEST_F(Daemon_e2e_test, StartsInOrderReportsReadyAndAliveLogsStatisticsAndStopsInOrderOnSigterm)
{
    if (access(DLT_DAEMON_BINARY, X_OK) != 0 || !fast_clock_available()) {
        GTEST_SKIP() << "needs dlt-daemon and libfaketime (Debian packages dlt-daemon and faketime)";
    }
    use_fast_clock();
    Private_dlt_daemon dlt(temp.path());
    ASSERT_TRUE(dlt.start(seconds(10))) << read_file(temp.path() + "/dlt-daemon.log");
    Sd_listener discovery(sd_group, sd_port);
    write_config(standard_config());
    start_pm_sim(two_apps);
    start_daemon(dlt.pipe_directory());

    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30))) << "no READY=1";
    // Each of the daemon's own threads says what it is there for.
    const std::set<std::string> names = thread_names(daemon->pid());
    for (const char* name : {"someip-io", "com-pool", "log-console", "log-dlt"}) {
        EXPECT_EQ(names.count(name), 1U) << name;
    }
    // Reported ready only once the services are offered: the readout answers at once.
    const Run_result exceeded = diag({"--raw", "read", "17f2"});
    EXPECT_EQ(exceeded.exit_status, 0) << exceeded.output;
    EXPECT_EQ(trimmed(exceeded.output), "01");
    const Run_result statistics = diag({"--raw", "read", "17f0"});
    EXPECT_EQ(statistics.exit_status, 0) << statistics.output;
    EXPECT_EQ(trimmed(statistics.output), "00 00 00 01 02 00 00 00 40 " + hex64(4097) + " " + hex64(1000) + " " +
                                              hex64(300) + " " + hex64(20) + " " + hex64(4101) + " " + hex64(5000) +
                                              " " + hex64(5500) + " " + hex64(50));

    // One checkpoint per (fast) minute, and one periodic log after each.
    ASSERT_TRUE(notify->wait_for("WATCHDOG=1", seconds(20)));
    notify->collect(seconds(3));
    EXPECT_GE(notify->count("WATCHDOG=1"), 2U);
    ASSERT_TRUE(dlt.wait_until(seconds(20), [](const std::vector<Private_dlt_daemon::Message>& messages) {
        std::size_t info_stats = 0;
        for (const auto& message : messages) {
            info_stats += is_stats_line(message, 4) ? 1U : 0U;
        }
        return info_stats >= 4;
    })) << "fewer than two periodic statistics passes arrived on DATA";

    // A log period of one minute: each cycle is one step, one checkpoint, then one periodic pass.
    notify->collect(milliseconds(100));
    const std::size_t checkpoints = notify->count("WATCHDOG=1");
    const std::size_t periodic_passes = count_lines(daemon_lines(), "DATA info navigation session(");
    EXPECT_GE(periodic_passes + 1, checkpoints);
    EXPECT_LE(periodic_passes, checkpoints + 1);

    const std::vector<std::string> started = daemon_lines();
    std::size_t at = line_of(started, "Configured log period: 1 minutes will be used for periodic logging");
    at = line_of(started, "SCID mapping of applications loaded, content:", at);
    EXPECT_FALSE(find_line(started, "Signal handler could not be registered").has_value());
    at = line_of(started, "FindService(\"", at);
    at = line_of(started, "Offer_service", at);
    const std::size_t offer_17f2 = line_of(started, "Offer_service", at + 1);
    EXPECT_NE(started[at].find("d_17f0"), std::string::npos) << started[at];
    EXPECT_NE(started[offer_17f2].find("d_17f2"), std::string::npos) << started[offer_17f2];
    line_of(started, "Application state: 0 reported with success", offer_17f2);

    stop_daemon_expecting(0);
    EXPECT_TRUE(notify->wait_for("STOPPING=1", seconds(5)));
    EXPECT_TRUE(discovery.wait_for_stop_offer(flash_tally_service, seconds(5)));
    EXPECT_TRUE(discovery.wait_for_stop_offer(budget_service, seconds(5)));

    const std::vector<std::string> lines = daemon_lines();
    at = line_of(lines, "Shutdown will proceed");
    at = line_of(lines, "DATA info navigation session(20, 2)", at);
    at = line_of(lines, "Application state: 1 reported with success", at);
    at = line_of(lines, "Application finished", at);
    at = line_of(lines, "Stop_offer_service", at);
    EXPECT_EQ(count_lines(lines, "Stop_offer_service"), 2U);

    // Limits once per process, then statistics lines at info (periodic, shutdown) and debug (the readout).
    // Written after the final statistics, so all of them have arrived once this has.
    ASSERT_TRUE(dlt.wait_until(seconds(5), [](const std::vector<Private_dlt_daemon::Message>& messages) {
        return std::any_of(messages.begin(), messages.end(), [](const auto& message) {
            return message.texts == std::vector<std::string>{"Application finished"};
        });
    })) << "the daemon's messages did not reach the dlt-daemon";
    std::vector<Private_dlt_daemon::Message> data;
    for (const auto& message : dlt.messages()) {
        if (message.app_id == "FTLY" && message.context_id == "DATA") {
            data.push_back(message);
        }
    }
    std::size_t limits_lines = 0;
    for (const auto& message : data) {
        limits_lines += is_limits_line(message) ? 1U : 0U;
    }
    EXPECT_EQ(limits_lines, 2U);
    const auto first_limits = std::find_if(data.begin(), data.end(), is_limits_line);
    ASSERT_NE(first_limits, data.end());
    EXPECT_EQ(first_limits->level, 4U);
    EXPECT_EQ(first_limits->texts, (std::vector<std::string>{"navigation", "year limits(1000, 2000)",
                                                             "acc limits(1000, 2000)", "year in use(1)"}));
    const auto map_updater_stats = std::find_if(data.begin(), data.end(), [](const auto& message) {
        return is_stats_line(message, 4) && message.texts[0] == "map_updater";
    });
    ASSERT_NE(map_updater_stats, data.end());
    EXPECT_EQ(map_updater_stats->texts,
              (std::vector<std::string>{"map_updater", "session(50, 2)", "total(5500, 4)", "budget(-500, 1500)"}));
    EXPECT_TRUE(std::any_of(data.begin(), data.end(), [](const auto& message) { return is_stats_line(message, 5); }))
        << "the readout writes its records at debug level";
}

// The readout writes its statistics lines on DATA at Debug: with the daemon started at Info they appear only once
// dlt-control has raised DATA, on DLT and on the console, and no longer once it has lowered DATA again. Each read
// ends with its reply incident on COM (raised to Debug first, also by dlt-control), which arrives after every line
// the read wrote: the messages up to it are the read's.
TEST_F(Daemon_e2e_test, DltControlRaisesDataToDebugOnARunningDaemonAndLowersItAgain)
{
    using Message = Private_dlt_daemon::Message;
    if (access(DLT_DAEMON_BINARY, X_OK) != 0 || access(DLT_CONTROL_BINARY, X_OK) != 0) {
        GTEST_SKIP() << "needs dlt-daemon and dlt-control (Debian packages dlt-daemon and dlt-tools)";
    }
    Private_dlt_daemon dlt(temp.path());
    ASSERT_TRUE(dlt.start(seconds(10))) << read_file(temp.path() + "/dlt-daemon.log");
    write_config(standard_config());
    start_pm_sim(two_apps);
    start_daemon(dlt.pipe_directory(), {{"FLASHTALLY_LOG_LEVEL", "info"}});
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30))) << "no READY=1";

    const auto set_level = [this, &dlt](const std::string& context, int level) {
        const Run_result control = run_to_end({DLT_CONTROL_BINARY, "-p", std::to_string(dlt.port()), "-a", "FTLY",
                                               "-c", context, "-l", std::to_string(level), "127.0.0.1"},
                                              temp.path() + "/dlt-control.out", seconds(15));
        EXPECT_EQ(control.exit_status, 0) << control.output;
    };
    const auto is_reply_incident = [](const Message& message) {
        return message.app_id == "FTLY" && message.context_id == "COM" && !message.texts.empty() &&
               message.texts[0].find("\"Method_call_response_tx\"") != std::string::npos;
    };
    // One read of DID 0x17F0 and the messages it wrote, up to its reply incident; empty when that did not come.
    const auto read_once = [&]() -> std::optional<std::vector<Message>> {
        const std::size_t before = dlt.messages().size();
        const Run_result read = diag({"read", "17f0"});
        EXPECT_EQ(read.exit_status, 0) << read.output;
        std::optional<std::vector<Message>> written;
        dlt.wait_until(seconds(3), [&](const std::vector<Message>& messages) {
            for (std::size_t index = before; index < messages.size(); ++index) {
                if (is_reply_incident(messages[index])) {
                    written.emplace(messages.begin() + static_cast<std::ptrdiff_t>(before),
                                    messages.begin() + static_cast<std::ptrdiff_t>(index));
                    return true;
                }
            }
            return false;
        });
        return written;
    };
    const auto debug_stats_lines = [](const std::vector<Message>& messages) {
        return std::count_if(messages.begin(), messages.end(), [](const Message& message) {
            return message.app_id == "FTLY" && is_stats_line(message, 5);
        });
    };
    // Reads until one of them has its reply incident and writes Debug statistics lines (wanted true) or none.
    // A level reaches the daemon through the dlt-daemon a moment after dlt-control has returned.
    const auto read_until = [&](std::optional<bool> wanted) {
        const auto deadline = std::chrono::steady_clock::now() + seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::optional<std::vector<Message>> written = read_once();
            if (written && (!wanted || (debug_stats_lines(*written) > 0) == *wanted)) {
                return written;
            }
        }
        return std::optional<std::vector<Message>>{};
    };

    set_level("COM", 5);
    const std::optional<std::vector<Message>> at_start = read_until(std::nullopt);
    ASSERT_TRUE(at_start.has_value()) << "no reply incident after dlt-control -c COM -l 5";
    EXPECT_EQ(debug_stats_lines(*at_start), 0) << "Debug lines on DATA at the start-up level Info";
    EXPECT_EQ(count_lines(daemon_lines(), " FTLY DATA debug "), 0U);

    set_level("DATA", 5);
    const std::optional<std::vector<Message>> raised = read_until(true);
    ASSERT_TRUE(raised.has_value()) << "no Debug line on DATA after dlt-control -c DATA -l 5";
    EXPECT_EQ(debug_stats_lines(*raised), 2) << "one Debug line per application";
    EXPECT_TRUE(wait_for_line(*daemon, " FTLY DATA debug navigation session(", seconds(5)).has_value())
        << "the console does not follow the context's level";

    set_level("DATA", 4);
    ASSERT_TRUE(read_until(false).has_value()) << "still Debug lines on DATA after dlt-control -c DATA -l 4";
    const std::optional<std::vector<Message>> lowered = read_once();
    ASSERT_TRUE(lowered.has_value());
    EXPECT_EQ(debug_stats_lines(*lowered), 0);
    // On the console too: nothing on DATA at Debug between the last two reply incidents.
    ASSERT_TRUE(wait_for_line(*daemon, "Method_call_response_tx", seconds(5)).has_value());
    stop_daemon_expecting(0);
    const std::vector<std::string> lines = daemon_lines();
    std::vector<std::size_t> replies;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (lines[index].find("\"Method_call_response_tx\"") != std::string::npos) {
            replies.push_back(index);
        }
    }
    ASSERT_GE(replies.size(), 2U);
    for (std::size_t index = replies[replies.size() - 2]; index < replies.back(); ++index) {
        EXPECT_EQ(lines[index].find(" FTLY DATA debug "), std::string::npos) << lines[index];
    }
}

TEST_F(Daemon_e2e_test, SigintDuringTheSearchEndsItAndTheDaemonInOrder)
{
    write_config(standard_config());
    start_daemon();
    ASSERT_TRUE(wait_for_line(*daemon, "FindService(\"", seconds(15)).has_value());

    daemon->send_signal(SIGINT);
    const std::optional<int> status = daemon->wait_for_exit(seconds(20));
    ASSERT_TRUE(status.has_value()) << "the search did not end on SIGINT";
    // Without a statistics service there are no statistics to log: the shutdown goes on in order.
    EXPECT_EQ(*status, 0);

    const std::vector<std::string> lines = daemon_lines();
    std::size_t at = line_of(lines, "Find proxy operation interrupted");
    at = line_of(lines, "Application state: 0 reported with success", at);
    at = line_of(lines, "Shutdown will proceed", at);
    at = line_of(lines, "No statistics: the search for the statistics service was interrupted", at);
    at = line_of(lines, "Application state: 1 reported with success", at);
    at = line_of(lines, "Application finished", at);
    line_of(lines, "Stop_offer_service", at);
    EXPECT_FALSE(find_line(lines, "caught - application will terminate").has_value());
    EXPECT_EQ(count_lines(lines, " DATA "), 0U);
    // Ended: everything it notified is there.
    EXPECT_EQ(notify->count("READY=1"), 1U);
    EXPECT_EQ(notify->count("STOPPING=1"), 1U);
}

TEST_F(Daemon_e2e_test, MissingConfigurationFileEndsWithTheReadersTextAndStatusOne)
{
    start_daemon();
    const std::optional<int> status = daemon->wait_for_exit(seconds(15));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);

    const std::vector<std::string> lines = daemon_lines();
    const std::size_t error = line_of(lines, "Exception: Json configuration file: " + config_dir +
                                                 "/flashtally.json does not exist caught - application will terminate");
    ASSERT_LT(error, lines.size());
    EXPECT_NE(lines[error].find(" error "), std::string::npos) << lines[error];
    EXPECT_FALSE(find_line(lines, "Offer_service").has_value());
    EXPECT_TRUE(notify->messages().empty()) << notify->messages().front();
}

TEST_F(Daemon_e2e_test, WithoutOwnInstanceIdNoDiagnosticServiceIsOffered)
{
    Sd_listener discovery(sd_group, sd_port);
    write_config({{"log_period", 1}, {"pm_instance_id", "1"}});
    start_pm_sim(two_apps);
    start_daemon();
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30)));

    const Run_result readout = diag({"--timeout-ms", "1500", "read", "17f0"});
    EXPECT_NE(readout.exit_status, 0) << readout.output;
    stop_daemon_expecting(0);

    const std::vector<std::string> lines = daemon_lines();
    const std::size_t reader_warning = line_of(lines, "caught while reading parameter own_instance_id");
    const std::size_t assembly_warning =
        line_of(lines, "warn Diagnostics interface will not be activated - own instance id is empty", reader_warning);
    EXPECT_LT(reader_warning, assembly_warning);
    EXPECT_NE(lines[reader_warning].find(" warn "), std::string::npos) << lines[reader_warning];
    EXPECT_FALSE(find_line(lines, "Offer_service").has_value());
    EXPECT_FALSE(find_line(lines, "Stop_offer_service").has_value());
    EXPECT_FALSE(discovery.wait_for_offer(flash_tally_service, milliseconds(200)));
    EXPECT_FALSE(discovery.wait_for_offer(budget_service, milliseconds(0)));
}

TEST_F(Daemon_e2e_test, LogPeriodZeroKeepsTheAliveCheckpointsAndTheShutdownStatisticsOnly)
{
    if (!fast_clock_available()) {
        GTEST_SKIP() << "needs libfaketime (Debian package faketime)";
    }
    use_fast_clock();
    write_config({{"log_period", 0}, {"pm_instance_id", "1"}, {"own_instance_id", "1"}});
    start_pm_sim(two_apps);
    start_daemon();
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30)));
    ASSERT_TRUE(notify->wait_for("WATCHDOG=1", seconds(20)));
    notify->collect(seconds(4));
    EXPECT_GE(notify->count("WATCHDOG=1"), 3U);
    EXPECT_EQ(count_lines(daemon_lines(), " DATA "), 0U) << "periodic logging is disabled";

    stop_daemon_expecting(0);
    const std::vector<std::string> lines = daemon_lines();
    line_of(lines, "Configured log period: 0 minutes will disable periodic logging");
    const std::size_t shutdown = line_of(lines, "Shutdown will proceed");
    EXPECT_EQ(count_lines(lines, " DATA info "), 4U) << "two limits and two statistics lines at shutdown";
    line_of(lines, "DATA info navigation year limits(1000, 2000)", shutdown);
    line_of(lines, "DATA info map_updater session(50, 2) total(5500, 4) budget(-500, 1500)", shutdown);
}

TEST_F(Daemon_e2e_test, FailingShutdownStatisticsGiveStatusOneAfterTheServicesAreWithdrawn)
{
    Sd_listener discovery(sd_group, sd_port);
    write_config(standard_config());
    start_pm_sim(two_apps);
    start_daemon();
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30)));

    pm_sim->send_signal(SIGKILL);
    ASSERT_TRUE(pm_sim->wait_for_exit(seconds(5)).has_value());
    stop_daemon_expecting(1);
    EXPECT_TRUE(discovery.wait_for_stop_offer(flash_tally_service, seconds(5)));
    EXPECT_TRUE(discovery.wait_for_stop_offer(budget_service, seconds(5)));

    const std::vector<std::string> lines = daemon_lines();
    std::size_t at = line_of(lines, "Shutdown will proceed");
    at = line_of(lines, "Stop_offer_service", at);
    line_of(lines, "caught - application will terminate", at);
    EXPECT_FALSE(find_line(lines, "Application state: 1").has_value());
    EXPECT_EQ(notify->count("STOPPING=1"), 0U);
}

TEST_F(Daemon_e2e_test, BudgetStorageSurvivesRestartsAndBooksAMissedYear)
{
    const std::vector<App> apps{{"app-0001", "navigation", 20, 300, 1000, 2000},
                                {"app-0003", "telematics", 5, 100, 400, 800}};
    write_config(standard_config());
    start_pm_sim(apps);
    const auto run_once = [this](const std::vector<std::string>& readout) {
        start_daemon();
        EXPECT_TRUE(notify->wait_for("READY=1", seconds(30)));
        const Run_result result = diag(readout);
        EXPECT_EQ(result.exit_status, 0) << result.output;
        stop_daemon_expecting(0);
        return result.output;
    };

    const std::time_t before = std::time(nullptr);
    run_once({"read", "17f2"});
    std::map<std::string, nlohmann::json> first = budget_entries();
    ASSERT_EQ(first.count("navigation"), 1U);
    ASSERT_EQ(first.count("telematics"), 1U);
    const auto first_use = first["navigation"].at("time_of_first_use").get<std::int64_t>();
    EXPECT_GE(first_use, before);
    EXPECT_EQ(first["navigation"].at("years_in_use"), 1);

    run_once({"read", "17f2"});
    std::map<std::string, nlohmann::json> second = budget_entries();
    EXPECT_EQ(second["navigation"].at("time_of_first_use").get<std::int64_t>(), first_use) << "entry created anew";

    // One year and one second ago: the second year of use has begun.
    const std::int64_t year_ago = static_cast<std::int64_t>(std::time(nullptr)) - 31556952 - 1;
    const Run_result planted = budget(
        {"put", "navigation", "--first-use", std::to_string(year_ago), "--soft", "0", "--hard", "0", "--years", "1"});
    ASSERT_EQ(planted.exit_status, 0) << planted.output;
    const std::string raw = trimmed(run_once({"--raw", "read", "17f0"}));
    // navigation (SCID 4097) first by key, with twice its annual soft budget; telematics (4099) in year 1.
    const std::string expected = "00 00 00 01 02 00 00 00 40 " + hex64(4097) + " " + hex64(2000) + " " + hex64(300) +
                                 " " + hex64(20) + " " + hex64(4099) + " " + hex64(400) + " " + hex64(100) + " " +
                                 hex64(5);
    EXPECT_EQ(raw, expected);

    std::map<std::string, nlohmann::json> third = budget_entries();
    EXPECT_EQ(third["navigation"].at("time_of_first_use").get<std::int64_t>(), year_ago);
    EXPECT_EQ(third["navigation"].at("years_in_use"), 2);
    EXPECT_EQ(third["navigation"].at("acc_soft_limit"), 1000);
    EXPECT_EQ(third["navigation"].at("acc_hard_limit"), 2000);
}

TEST_F(Daemon_e2e_test, BothReadoutsAreByteExactWithMoreThanFifteenApplicationsAndAnUnmappedOne)
{
    std::vector<App> apps;
    nlohmann::json mappings = nlohmann::json::array();
    for (std::uint64_t index = 0; index < 17; ++index) {
        const std::string number = (index < 10 ? "0" : "") + std::to_string(index);
        const std::string key = "key-" + number;
        const std::string name = "app_" + number;
        // Only the seventeenth, which DID 0x17F0 leaves out, is over its soft budget.
        const std::uint64_t soft = 1000 + index;
        apps.push_back({key, name, index, index == 16 ? soft + 1 : 10 * index, soft, 2 * soft});
        if (index != 3) {
            mappings.push_back({{"app_name", name}, {"scid", 0x2000 + index}});
        }
    }
    write_file(config_dir + "/scid_mapping.json", nlohmann::json{{"mappings", mappings}}.dump());
    write_config(standard_config());
    start_pm_sim(apps);
    start_daemon();
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30)));

    const Run_result statistics = diag({"--raw", "read", "17f0"});
    const Run_result exceeded = diag({"--raw", "read", "17f2"});
    stop_daemon_expecting(0);

    std::string expected = "00 00 00 01 0f 00 00 01 e0";
    for (std::uint64_t index = 0; index < 15; ++index) {
        const std::uint64_t scid = index == 3 ? 0 : 0x2000 + index;
        expected += " " + hex64(scid) + " " + hex64(1000 + index) + " " + hex64(10 * index) + " " + hex64(index);
    }
    EXPECT_EQ(statistics.exit_status, 0);
    EXPECT_EQ(trimmed(statistics.output), expected);
    EXPECT_EQ(exceeded.exit_status, 0);
    EXPECT_EQ(trimmed(exceeded.output), "01");

    const std::vector<std::string> lines = daemon_lines();
    line_of(lines, "SCID mapping for app_03 not found, returning default value (0)");
    line_of(lines, "Max stats report size = 15 reached - entry for application app_15 discarded");
    line_of(lines, "Max stats report size = 15 reached - entry for application app_16 discarded");
}

// The kernel queues only a few datagrams on a socket before it blocks their sender: a fast-clock daemon notifying
// at each (fast) minute while the test looks elsewhere stopped there, and did not end at SIGTERM. The test's service
// manager takes every datagram as it comes, as systemd does.
TEST(Notify_socket_test, TakesEveryDatagramAsItArrivesSoThatTheSenderNeverWaits)
{
    Temp_dir temp;
    Notify_socket service_manager(temp.path() + "/notify.sock");
    constexpr std::size_t sent = 200;
    auto sender = std::async(std::launch::async, [&service_manager] {
        const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A sender that would wait gives up instead, so that the test fails rather than hangs.
        const timeval patience{2, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof(patience));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, service_manager.path().c_str(), sizeof(address.sun_path) - 1);
        std::size_t delivered = 0;
        for (; delivered < sent; ++delivered) {
            const std::string notification = "WATCHDOG=1\nSTATUS=" + std::to_string(delivered);
            if (::sendto(socket, notification.data(), notification.size(), 0,
                         reinterpret_cast<const sockaddr*>(&address), sizeof(address)) <= 0) {
                break;
            }
        }
        ::close(socket);
        return delivered;
    });
    EXPECT_EQ(sender.get(), sent) << "the sender had to wait for the test";
    EXPECT_EQ(service_manager.count("WATCHDOG=1"), sent);
}

}  // namespace
}  // namespace e2e
}  // namespace flashtally
