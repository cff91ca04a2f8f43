#include "test/e2e/daemon_fixture.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace flashtally {
namespace e2e {

void Daemon_e2e_test::SetUp()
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

void Daemon_e2e_test::TearDown()
{
    // Keeps the daemon's log of a failed test where ctest shows it.
    if (HasFailure() && daemon) {
        std::printf("---- flashtally output ----\n%s----\n", read_file(daemon->output_path()).c_str());
    }
    daemon.reset();
    pm_sim.reset();
}

void Daemon_e2e_test::write_manifests(bool fast_clock) const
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

void Daemon_e2e_test::edit_daemon_manifest(const std::function<void(nlohmann::json&)>& edit) const
{
    const std::string path = config_dir + "/flashtally_com.json";
    nlohmann::json manifest = nlohmann::json::parse(read_file(path));
    edit(manifest);
    write_file(path, manifest.dump(4));
}

void Daemon_e2e_test::use_fast_clock()
{
    fast_clock = true;
    write_manifests(true);
}

void Daemon_e2e_test::write_config(const nlohmann::json& config) const
{
    write_file(config_dir + "/flashtally.json", config.dump());
}

nlohmann::json Daemon_e2e_test::standard_config()
{
    return {{"log_period", 1}, {"pm_instance_id", "1"}, {"own_instance_id", "1"}};
}

std::string Daemon_e2e_test::write_apps_file(const std::vector<App>& apps) const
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

void Daemon_e2e_test::start_pm_sim(const std::vector<App>& apps)
{
    const std::string apps_path = write_apps_file(apps);
    pm_sim.emplace(std::vector<std::string>{FLASHTALLY_PM_SIM_BINARY, "--instance", "1", "--apps", apps_path,
                                            "--manifest", manifest_path, "--address", "127.0.0.5"},
                   std::map<std::string, std::string>{}, temp.path() + "/pm-sim.log");
}

void Daemon_e2e_test::start_daemon(const std::string& dlt_pipe_directory,
                                   const std::map<std::string, std::string>& extra_environment,
                                   const std::vector<std::string>& arguments)
{
    notify->forget();
    std::map<std::string, std::string> environment{
        {"NOTIFY_SOCKET", notify->path()},
        {"DLT_PIPE_DIR", dlt_pipe_directory.empty() ? temp.path() + "/no-dlt" : dlt_pipe_directory}};
    environment.insert(extra_environment.begin(), extra_environment.end());
    if (fast_clock) {
        // A minute lasts a second: sleeps, the clock and the runtime's timers all run sixty times faster.
        environment["FAKETIME"] = "+0 x60";
        environment = with_faked_clock(environment);
    }
    std::vector<std::string> command{FLASHTALLY_DAEMON_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    daemon.emplace(command, environment, temp.path() + "/daemon.log");
}

Run_result Daemon_e2e_test::diag(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{FLASHTALLY_DIAG_BINARY, "--manifest", manifest_path, "--instance", "1"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_to_end(command, temp.path() + "/diag.out", seconds(20));
}

Run_result Daemon_e2e_test::budget(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{FLASHTALLY_BUDGET_BINARY, "--state-dir", state_dir};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_to_end(command, temp.path() + "/budget.out", seconds(10));
}

std::map<std::string, nlohmann::json> Daemon_e2e_test::budget_entries()
{
    const Run_result listed = budget({"list", "--json"});
    EXPECT_EQ(listed.exit_status, 0) << listed.output;
    std::map<std::string, nlohmann::json> entries;
    for (const nlohmann::json& entry : nlohmann::json::parse(listed.output)) {
        entries[entry.at("application").get<std::string>()] = entry;
    }
    return entries;
}

void Daemon_e2e_test::stop_daemon_expecting(int exit_status)
{
    daemon->send_signal(SIGTERM);
    const std::optional<int> status = daemon->wait_for_exit(seconds(30));
    ASSERT_TRUE(status.has_value()) << "flashtally did not end after SIGTERM";
    EXPECT_EQ(*status, exit_status);
}

}  // namespace e2e
}  // namespace flashtally
