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
    void SetUp() override;

    void TearDown() override;

    // The daemon reads its manifest from the configuration folder, the tools theirs from the test's folder. With
    // the fast clock the daemon's durations are given in its own time, so they last as long as usual in real time.
    void write_manifests(bool fast_clock) const;

    // Changes the daemon's manifest as written by write_manifests; before the daemon starts.
    void edit_daemon_manifest(const std::function<void(nlohmann::json&)>& edit) const;

    // Call before starting anything: the daemon will run with its clock and sleeps sixty times faster.
    void use_fast_clock();

    void write_config(const nlohmann::json& config) const;

    static nlohmann::json standard_config();

    // The simulator's applications file; the simulator reads it again when it changes.
    std::string write_apps_file(const std::vector<App>& apps) const;

    void start_pm_sim(const std::vector<App>& apps);

    // The extra variables come on top of the test's own (FLASHTALLY_LOG_LEVEL, ...).
    void start_daemon(const std::string& dlt_pipe_directory = "",
                      const std::map<std::string, std::string>& extra_environment = {},
                      const std::vector<std::string>& arguments = {});

    static bool fast_clock_available() { return std::string(LIBFAKETIME_PATH).size() > 0; }

    Run_result diag(const std::vector<std::string>& arguments);

    Run_result budget(const std::vector<std::string>& arguments);

    // The budget storage as the technician's tool lists it, keyed by application.
    std::map<std::string, nlohmann::json> budget_entries();

    void stop_daemon_expecting(int exit_status);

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
