#pragma once

#include "test/e2e/e2e_observers.hpp"
#include "test/e2e/e2e_process.hpp"
#include "test/support/bind_mount.hpp"
#include "test/support/free_port.hpp"
#include "test/support/private_dlt_daemon.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flashtally {
namespace e2e {

using flashtally::testing::Private_dlt_daemon;
using std::chrono::milliseconds;
using std::chrono::seconds;

inline constexpr const char sd_group[] = "224.244.224.245";
inline constexpr std::uint16_t flash_tally_service = 0x17F0;
inline constexpr std::uint16_t budget_service = 0x17F2;
inline constexpr std::uint16_t device_wear_service = 0x17F4;
inline const std::string config_dir = FLASHTALLY_CONFIG_DIR;
inline const std::string state_dir = FLASHTALLY_STATE_DIR;

struct App {
    std::string key;
    std::string name;
    std::uint64_t session_write;
    std::uint64_t total_write;
    std::uint64_t soft_limit;
    std::uint64_t hard_limit;
};

// Two applications; the map updater has written more than its soft budget.
inline const std::vector<App> two_apps{{"app-0001", "navigation", 20, 300, 1000, 2000},
                                       {"app-0002", "map_updater", 50, 5500, 5000, 7000}};

inline std::string hex64(std::uint64_t value)
{
    std::string text;
    char byte[4];
    for (int shift = 56; shift >= 0; shift -= 8) {
        std::snprintf(byte, sizeof(byte), "%s%02x", text.empty() ? "" : " ",
                      static_cast<unsigned>((value >> static_cast<unsigned>(shift)) & 0xFFU));
        text += byte;
    }
    return text;
}

inline std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Fixture: fresh configuration files and budget storage in the build's folders (the test's own, where the build
// lets each test have them), a private discovery port and a notify socket.
class Daemon_e2e_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        sd_port = flashtally::testing::free_port();
        std::filesystem::create_directories(config_dir);
#if FLASHTALLY_E2E_PRIVATE_FOLDERS
        // The build's configuration and state folders are this test's own, in a mount namespace of its own, so
        // that the daemons of tests running side by side never read or book each other's files.
        std::filesystem::create_directories(state_dir);
        for (const char* folder : {"/etc", "/state"}) {
            std::filesystem::create_directories(temp.path() + folder);
        }
        private_config_dir.emplace(temp.path() + "/etc", config_dir);
        ASSERT_TRUE(private_config_dir->available()) << "a private configuration folder: " << private_config_dir->why();
        private_state_dir.emplace(temp.path() + "/state", state_dir);
        ASSERT_TRUE(private_state_dir->available()) << "a private state folder: " << private_state_dir->why();
#endif
        for (const char* file : {"flashtally.json", "scid_mapping.json", "flashtally_wear.json"}) {
            std::filesystem::remove(config_dir + "/" + file);
        }
        // Only the daemon's storage: other tests keep storages of their own in the same folder.
        std::filesystem::create_directories(state_dir);
        for (const auto& entry : std::filesystem::directory_iterator(state_dir)) {
            if (entry.path().filename().string().rfind("flashtally_BkupByEmBoot", 0) == 0) {
                std::filesystem::remove_all(entry.path());
            }
        }
        manifest_path = temp.path() + "/tools_com.json";
        write_manifests(false);
        write_file(config_dir + "/scid_mapping.json", read_file(FLASHTALLY_SOURCE_DIR "/deploy/scid_mapping.json"));
        notify = std::make_unique<Notify_socket>(temp.path() + "/notify.sock");
        std::filesystem::create_directories(temp.path() + "/no-dlt");
    }

    void TearDown() override
    {
        // Keeps the daemon's log of a failed test where ctest shows it.
        if (HasFailure() && daemon) {
            std::printf("---- flashtally output ----\n%s----\n", read_file(daemon->output_path()).c_str());
        }
        daemon.reset();
        pm_sim.reset();
    }

    // The daemon reads its manifest from the configuration folder, the tools theirs from the test's folder. With
    // the fast clock the daemon's durations are given in its own time, so they last as long as usual in real time.
    void write_manifests(bool fast_clock) const
    {
        nlohmann::json manifest = nlohmann::json::parse(read_file(FLASHTALLY_SOURCE_DIR "/deploy/flashtally_com.json"));
        manifest["interface_address"] = "127.0.0.1";
        manifest["sd"]["port"] = sd_port;
        // Generous, so that a loaded test machine slows the readouts down without failing them.
        manifest["request_timeout_ms"] = 10000;
        auto& statistics_timeout = manifest["services"]["zel::persistency::statistics"]["request_timeout_ms"];
        statistics_timeout = 10000;
        nlohmann::json tools = manifest;
        if (fast_clock) {
            constexpr int speed = 60;
            auto& sd = manifest["sd"];
            for (const char* key : {"initial_delay_min_ms", "initial_delay_max_ms", "repetitions_base_delay_ms",
                                    "cyclic_offer_delay_ms", "ttl_s", "max_remote_ttl_s", "find_answer_wait_ms",
                                    "search_warning_after_ms", "search_warning_interval_ms"}) {
                sd[key] = sd[key].get<int>() * speed;
            }
            for (const char* key :
                 {"request_timeout_ms", "idle_timeout_ms", "receive_timeout_ms", "client_idle_timeout_ms"}) {
                manifest[key] = manifest[key].get<int>() * speed;
            }
            statistics_timeout = statistics_timeout.get<int>() * speed;
            // The daemon ages the simulator's offers sixty times faster than they are renewed.
            tools["sd"]["ttl_s"] = tools["sd"]["ttl_s"].get<int>() * speed;
        }
        write_file(config_dir + "/flashtally_com.json", manifest.dump(4));
        write_file(manifest_path, tools.dump(4));
    }

    // Changes the daemon's manifest as written by write_manifests; before the daemon starts.
    void edit_daemon_manifest(const std::function<void(nlohmann::json&)>& edit) const
    {
        const std::string path = config_dir + "/flashtally_com.json";
        nlohmann::json manifest = nlohmann::json::parse(read_file(path));
        edit(manifest);
        write_file(path, manifest.dump(4));
    }

    // Call before starting anything: the daemon will run with its clock and sleeps sixty times faster.
    void use_fast_clock()
    {
        fast_clock = true;
        write_manifests(true);
    }

    void write_config(const nlohmann::json& config) const
    {
        write_file(config_dir + "/flashtally.json", config.dump());
    }

    static nlohmann::json standard_config()
    {
        return {{"log_period", 1}, {"pm_instance_id", "1"}, {"own_instance_id", "1"}};
    }

    // The simulator's applications file; the simulator reads it again when it changes.
    std::string write_apps_file(const std::vector<App>& apps) const
    {
        nlohmann::json applications = nlohmann::json::array();
        for (const App& app : apps) {
            applications.push_back({{"key", app.key},
                                    {"app_name", app.name},
                                    {"session_read", 1},
                                    {"session_write", app.session_write},
                                    {"session_setvalue", 2},
                                    {"total_read", 3},
                                    {"total_write", app.total_write},
                                    {"total_setvalue", 4},
                                    {"soft_limit", app.soft_limit},
                                    {"hard_limit", app.hard_limit}});
        }
        const std::string apps_path = temp.path() + "/apps.json";
        write_file(apps_path, nlohmann::json{{"applications", applications}}.dump());
        return apps_path;
    }

    void start_pm_sim(const std::vector<App>& apps)
    {
        const std::string apps_path = write_apps_file(apps);
        pm_sim.emplace(std::vector<std::string>{FLASHTALLY_PM_SIM_BINARY, "--instance", "1", "--apps", apps_path,
                                                "--manifest", manifest_path, "--address", "127.0.0.5"},
                       std::map<std::string, std::string>{}, temp.path() + "/pm-sim.log");
    }

    // The extra variables come on top of the test's own (FLASHTALLY_LOG_LEVEL, ...).
    void start_daemon(const std::string& dlt_pipe_directory = "",
                      const std::map<std::string, std::string>& extra_environment = {},
                      const std::vector<std::string>& arguments = {})
    {
        notify->forget();
        std::map<std::string, std::string> environment{
            {"NOTIFY_SOCKET", notify->path()},
            {"DLT_PIPE_DIR", dlt_pipe_directory.empty() ? temp.path() + "/no-dlt" : dlt_pipe_directory}};
        environment.insert(extra_environment.begin(), extra_environment.end());
        if (fast_clock) {
            // A minute lasts a second: sleeps, the clock and the runtime's timers all run sixty times faster.
            environment["LD_PRELOAD"] = std::string(FAKETIME_SHIM_PATH) + " " + LIBFAKETIME_PATH;
            environment["FAKETIME"] = "+0 x60";
            const char* asan_options = std::getenv("ASAN_OPTIONS");
            environment["ASAN_OPTIONS"] =
                std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0";
        }
        std::vector<std::string> command{FLASHTALLY_DAEMON_BINARY};
        command.insert(command.end(), arguments.begin(), arguments.end());
        daemon.emplace(command, environment, temp.path() + "/daemon.log");
    }

    static bool fast_clock_available() { return std::string(LIBFAKETIME_PATH).size() > 0; }

    Run_result diag(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{FLASHTALLY_DIAG_BINARY, "--manifest", manifest_path, "--instance", "1"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run_to_end(command, temp.path() + "/diag.out", seconds(20));
    }

    Run_result budget(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command{FLASHTALLY_BUDGET_BINARY, "--state-dir", state_dir};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run_to_end(command, temp.path() + "/budget.out", seconds(10));
    }

    // The budget storage as the technician's tool lists it, keyed by application.
    std::map<std::string, nlohmann::json> budget_entries()
    {
        const Run_result listed = budget({"list", "--json"});
        EXPECT_EQ(listed.exit_status, 0) << listed.output;
        std::map<std::string, nlohmann::json> entries;
        for (const nlohmann::json& entry : nlohmann::json::parse(listed.output)) {
            entries[entry.at("application").get<std::string>()] = entry;
        }
        return entries;
    }

    void stop_daemon_expecting(int exit_status)
    {
        daemon->send_signal(SIGTERM);
        const std::optional<int> status = daemon->wait_for_exit(seconds(30));
        ASSERT_TRUE(status.has_value()) << "flashtally did not end after SIGTERM";
        EXPECT_EQ(*status, exit_status);
    }

    std::vector<std::string> daemon_lines() const { return daemon->output_lines(); }

    Temp_dir temp;
    // Held for the whole test: the folders of this test's daemons and tools.
    std::optional<flashtally::testing::Bind_mount> private_config_dir;
    std::optional<flashtally::testing::Bind_mount> private_state_dir;
    std::uint16_t sd_port{0};
    bool fast_clock{false};
    std::string manifest_path;
    std::unique_ptr<Notify_socket> notify;
    std::optional<Child_process> pm_sim;
    std::optional<Child_process> daemon;
};

// Index of the first line with the text, failing the test when there is none.
inline std::size_t line_of(const std::vector<std::string>& lines, const std::string& text, std::size_t from = 0)
{
    const std::optional<std::size_t> found = find_line(lines, text, from);
    EXPECT_TRUE(found.has_value()) << "no line with: " << text;
    return found.value_or(lines.size());
}

inline bool is_limits_line(const Private_dlt_daemon::Message& message)
{
    return message.context_id == "DATA" && message.texts.size() == 4 && message.texts[1].rfind("year limits(", 0) == 0;
}

inline bool is_stats_line(const Private_dlt_daemon::Message& message, std::uint8_t level)
{
    return message.context_id == "DATA" && message.level == level && message.texts.size() == 4 &&
           message.texts[1].rfind("session(", 0) == 0;
}

}  // namespace e2e
}  // namespace flashtally
