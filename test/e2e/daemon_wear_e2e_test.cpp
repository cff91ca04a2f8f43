// The wear of the flash device beside the budgets: with flashtally_wear.json the daemon logs it after each
// period's statistics and (with offer_did) answers DID 0x17F4; without the file nothing of it appears.
#include "test/e2e/daemon_fixture.hpp"
#include "test/wear/fake_sysfs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

using flashtally::testing::Fake_sysfs;

class Daemon_wear_e2e_test : public Daemon_e2e_test {
protected:
    void write_wear_config(const nlohmann::json& config) const
    {
        write_file(config_dir + "/flashtally_wear.json", config.dump());
    }

    // The index of every console line with the text.
    static std::vector<std::size_t> lines_with(const std::vector<std::string>& lines, const std::string& text)
    {
        std::vector<std::size_t> found;
        for (std::size_t index = 0; index < lines.size(); ++index) {
            if (lines[index].find(text) != std::string::npos) {
                found.push_back(index);
            }
        }
        return found;
    }

    // Waits until the daemon has written count lines with the text.
    bool wait_for_lines(const std::string& text, std::size_t count, std::chrono::milliseconds limit) const
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (lines_with(daemon_lines(), text).size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
        return false;
    }
};

TEST_F(Daemon_wear_e2e_test, TheWearLineFollowsEachPeriodsStatisticsAndDid0x17F4AnswersTheDevicesRecord)
{
    if (!fast_clock_available()) {
        GTEST_SKIP() << "needs libfaketime (Debian package faketime)";
    }
    use_fast_clock();
    const Fake_sysfs sysfs;
    sysfs.emmc("mmcblk0", "0x09 0x02\n", "0x01\n");
    const std::string disk = "devices/platform/mmc0/mmc_host/mmc0/mmc0:0001/block/mmcblk0";
    sysfs.write(disk + "/mmcblk0p2/partition", "2\n");
    sysfs.device_of(state_dir, disk + "/mmcblk0p2");
    sysfs.stat("mmcblk0", "200");
    sysfs.lifetime_writes("ext4", "mmcblk0p2", "11385457\n");
    write_wear_config({{"device", "auto"}, {"sysfs_root", sysfs.root()}, {"offer_did", true}, {"instance", "1"}});
    Sd_listener discovery(sd_group, sd_port);
    write_config(standard_config());
    start_pm_sim(two_apps);
    start_daemon();
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30))) << "no READY=1";

    // The record through the real runtime: estimates A 0x09, B 0x02, pre-EOL 0x01, 11385457 KiB over the file
    // system's life, 100 KiB (200 sectors) since boot.
    const Run_result raw = diag({"--raw", "read", "17f4"});
    EXPECT_EQ(raw.exit_status, 0) << raw.output;
    EXPECT_EQ(trimmed(raw.output), "09 02 01 " + hex64(11385457) + " " + hex64(100));
    const Run_result json = diag({"--json", "read", "17f4"});
    ASSERT_EQ(json.exit_status, 0) << json.output;
    const nlohmann::json answer = nlohmann::json::parse(json.output);
    EXPECT_EQ(answer.at("did"), "0x17F4");
    EXPECT_EQ(answer.at("life_time_estimate_a"), 9);
    EXPECT_EQ(answer.at("life_time_estimate_b"), 2);
    EXPECT_EQ(answer.at("pre_eol_info"), 1);
    EXPECT_EQ(answer.at("file_system_lifetime_written_kib"), 11385457);
    EXPECT_EQ(answer.at("device_written_since_boot_kib"), 100);
    const Run_result table = diag({"read", "17f4"});
    EXPECT_EQ(table.exit_status, 0) << table.output;
    EXPECT_NE(table.output.find("life time estimate A         0x09 (80-90 % of its life used)"), std::string::npos)
        << table.output;
    EXPECT_TRUE(discovery.wait_for_offer(device_wear_service, seconds(5)));

    ASSERT_TRUE(wait_for_lines("DATA info Device wear", 2, seconds(30))) << "fewer than two periodic wear lines";
    stop_daemon_expecting(0);
    EXPECT_TRUE(discovery.wait_for_stop_offer(device_wear_service, seconds(5)));

    const std::vector<std::string> lines = daemon_lines();
    const std::vector<std::size_t> wear_lines = lines_with(lines, "DATA info Device wear");
    ASSERT_GE(wear_lines.size(), 2U);
    EXPECT_EQ(lines[wear_lines[0]].substr(lines[wear_lines[0]].find("Device wear")),
              "Device wear device(mmcblk0) life time estimate A(0x09) life time estimate B(0x02) pre-EOL info(0x01) "
              "file system writes(mmcblk0p2, 11385457 KiB) device writes since boot(100 KiB)");
    // Each wear line ends its period: the DATA line before it is the period's last statistics line, and the
    // statistics of a period are never split by it.
    for (const std::size_t wear_line : wear_lines) {
        std::size_t before = wear_line;
        while (before > 0 && lines[--before].find(" DATA ") == std::string::npos) {
        }
        EXPECT_NE(lines[before].find("DATA info map_updater session("), std::string::npos) << lines[before];
        const std::size_t pass_start = before - 1;
        EXPECT_NE(lines[pass_start].find("DATA info navigation session("), std::string::npos) << lines[pass_start];
    }
    const std::vector<std::size_t> warnings = lines_with(lines, "DATA warn Flash device wearing out:");
    ASSERT_EQ(warnings.size(), 1U) << "one warning per run";
    EXPECT_EQ(warnings[0], wear_lines[0] + 1) << "the warning follows the first wear line";
    EXPECT_NE(lines[warnings[0]].find("life time estimate A(0x09)"), std::string::npos) << lines[warnings[0]];
    // The shutdown pass logs the statistics but no wear.
    const std::size_t shutdown = line_of(lines, "Shutdown will proceed");
    EXPECT_FALSE(find_line(lines, "Device wear", shutdown).has_value());
    // Offered after the budget services and withdrawn after them.
    const std::vector<std::size_t> offers = lines_with(lines, "\"1_id\":\"Offer_service\"");
    ASSERT_EQ(offers.size(), 3U);
    EXPECT_NE(lines[offers[2]].find("d_17f4::DataIdentifier_EMMCDeviceWear"), std::string::npos) << lines[offers[2]];
    const std::vector<std::size_t> stops = lines_with(lines, "\"1_id\":\"Stop_offer_service\"");
    ASSERT_EQ(stops.size(), 3U);
    EXPECT_NE(lines[stops[2]].find("d_17f4"), std::string::npos) << lines[stops[2]];
}

TEST_F(Daemon_wear_e2e_test, WithoutTheWearFileNeitherTheWearLineNorDid0x17F4Appear)
{
    if (!fast_clock_available()) {
        GTEST_SKIP() << "needs libfaketime (Debian package faketime)";
    }
    use_fast_clock();
    Sd_listener discovery(sd_group, sd_port);
    write_config(standard_config());
    start_pm_sim(two_apps);
    start_daemon();
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30))) << "no READY=1";
    ASSERT_TRUE(wait_for_lines("DATA info map_updater session(", 2, seconds(30)));

    const Run_result missing = diag({"--timeout-ms", "1000", "read", "17f4"});
    EXPECT_EQ(missing.exit_status, 3) << missing.output;
    stop_daemon_expecting(0);

    const std::vector<std::string> lines = daemon_lines();
    EXPECT_FALSE(find_line(lines, "Device wear").has_value());
    EXPECT_FALSE(find_line(lines, "d_17f4").has_value());
    EXPECT_EQ(lines_with(lines, "\"1_id\":\"Offer_service\"").size(), 2U);
    EXPECT_FALSE(discovery.wait_for_offer(device_wear_service, milliseconds(0)));
}

TEST_F(Daemon_wear_e2e_test, ABadWearFileIsWarnedAboutOnceAndTheBudgetsRunAsUsual)
{
    write_wear_config({{"offer_did", "yes"}});
    write_config(standard_config());
    const Run_result check = run_to_end({FLASHTALLY_DAEMON_BINARY, "--check-config"}, temp.path() + "/check.out",
                                        seconds(10));
    EXPECT_EQ(check.exit_status, 0) << check.output;
    EXPECT_NE(check.output.find(config_dir + "/flashtally_wear.json: warn: /offer_did: needs true or false; the daemon "
                                             "runs without the device wear\n"),
              std::string::npos)
        << check.output;

    start_pm_sim(two_apps);
    start_daemon();
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30))) << "no READY=1";
    const Run_result exceeded = diag({"--raw", "read", "17f2"});
    EXPECT_EQ(trimmed(exceeded.output), "01") << exceeded.output;
    stop_daemon_expecting(0);

    const std::vector<std::string> lines = daemon_lines();
    EXPECT_EQ(lines_with(lines, "MAIN warn Device wear configuration not used: flashtally_wear.json: bad value of "
                                "\"offer_did\": needs true or false")
                  .size(),
              1U);
    EXPECT_FALSE(find_line(lines, "DATA info Device wear").has_value());
}

// The reading of a sysfs counter file, for comparison with the daemon's.
std::optional<std::uint64_t> counter(const std::string& path, std::size_t field)
{
    std::istringstream words(read_file(path));
    std::string word;
    for (std::size_t index = 0; index <= field && words >> word; ++index) {
    }
    return word.empty() || word.find_first_not_of("0123456789") != std::string::npos
               ? std::nullopt
               : std::optional<std::uint64_t>(std::stoull(word));
}

// The machine this runs on: whatever its block devices show is what the daemon must answer.
TEST_F(Daemon_wear_e2e_test, OnThisMachinesRealSysTheDidAnswersWhatItsBlockDevicesShow)
{
    struct stat status {};
    ASSERT_EQ(::stat(state_dir.c_str(), &status), 0);
    const std::string link =
        "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
    std::error_code error;
    const std::filesystem::path block = std::filesystem::canonical(link, error);
    std::string disk;
    std::string partition;
    if (!error) {
        partition = block.filename().string();
        disk = std::filesystem::exists(block / "partition") ? block.parent_path().filename().string() : partition;
    }
    const std::string disk_folder = "/sys/block/" + disk;
    const bool has_life_time = !disk.empty() && std::filesystem::exists(disk_folder + "/device/life_time");
    const auto since_boot_before = disk.empty() ? std::nullopt : counter(disk_folder + "/stat", 6);
    const std::string lifetime_file = "/sys/fs/ext4/" + partition + "/lifetime_write_kbytes";
    const auto lifetime_before = partition.empty() ? std::nullopt : counter(lifetime_file, 0);

    // With the fast clock a periodic log, and so the wear line, comes within seconds.
    const bool periodic = fast_clock_available();
    if (periodic) {
        use_fast_clock();
    }
    write_wear_config({{"offer_did", true}});
    write_config(standard_config());
    start_pm_sim(two_apps);
    start_daemon();
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30))) << "no READY=1";
    const Run_result raw = diag({"--raw", "read", "17f4"});
    const Run_result json = diag({"--json", "read", "17f4"});
    const bool logged = periodic && wait_for_lines("DATA info Device wear", 1, seconds(30));
    const auto since_boot_after = disk.empty() ? std::nullopt : counter(disk_folder + "/stat", 6);
    const auto lifetime_after = partition.empty() ? std::nullopt : counter(lifetime_file, 0);
    stop_daemon_expecting(0);
    ASSERT_EQ(json.exit_status, 0) << json.output;
    std::printf("state directory on %s (disk %s, file system %s): %s", link.c_str(), disk.c_str(),
                partition.c_str(), raw.output.c_str());
    if (periodic) {
        ASSERT_TRUE(logged) << "no wear line";
        const std::vector<std::size_t> wear_lines = lines_with(daemon_lines(), "DATA info Device wear");
        const std::string line = daemon_lines()[wear_lines.front()];
        std::printf("%s\n", line.c_str());
        if (!disk.empty()) {
            EXPECT_NE(line.find("Device wear device(" + disk + ")"), std::string::npos) << line;
        }
        EXPECT_EQ(line.find("life time estimate") != std::string::npos, has_life_time) << line;
        EXPECT_EQ(line.find("device writes since boot(") != std::string::npos, since_boot_before.has_value())
            << line;
    }

    const nlohmann::json answer = nlohmann::json::parse(json.output);
    if (has_life_time) {
        EXPECT_TRUE(answer.at("life_time_estimate_a").is_number()) << json.output;
    } else {
        EXPECT_TRUE(answer.at("life_time_estimate_a").is_null()) << json.output;
        EXPECT_TRUE(answer.at("life_time_estimate_b").is_null()) << json.output;
        EXPECT_TRUE(answer.at("pre_eol_info").is_null()) << json.output;
        EXPECT_EQ(raw.output.substr(0, 9), "00 00 00 ") << raw.output;
    }
    const nlohmann::json& since_boot = answer.at("device_written_since_boot_kib");
    if (since_boot_before && since_boot_after) {
        ASSERT_TRUE(since_boot.is_number_unsigned()) << json.output;
        EXPECT_GE(since_boot.get<std::uint64_t>(), *since_boot_before / 2);
        EXPECT_LE(since_boot.get<std::uint64_t>(), *since_boot_after / 2);
    } else {
        EXPECT_TRUE(since_boot.is_null()) << json.output;
    }
    const nlohmann::json& lifetime = answer.at("file_system_lifetime_written_kib");
    if (lifetime_before && lifetime_after) {
        ASSERT_TRUE(lifetime.is_number_unsigned()) << json.output;
        EXPECT_GE(lifetime.get<std::uint64_t>(), *lifetime_before);
        EXPECT_LE(lifetime.get<std::uint64_t>(), *lifetime_after);
    } else if (!std::filesystem::exists("/sys/fs/f2fs/" + partition)) {
        EXPECT_TRUE(lifetime.is_null()) << json.output;
    }
}

}  // namespace
}  // namespace e2e
}  // namespace flashtally
