// The Wireshark profile of deploy/wireshark on a capture of the real daemon, simulator and readout tool: service
// and method names, and the fields of the statistics reply, of the three DID answers (0x17F4 from a wear file of
// the test's own) and of the negative response with their values, decoded with the one -d of the README
// (SOME/IP-SD follows the announced TCP ports): through tshark.sh, and as the GUI uses it, as a profile of the
// user's with the Lua dissector in a plugin folder (tshark -C flashtally). Skipped where tshark is missing or
// cannot capture.
#include "test/e2e/daemon_fixture.hpp"
#include "test/support/free_port.hpp"
#include "test/wear/fake_sysfs.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <thread>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

const std::string profile_tshark = FLASHTALLY_SOURCE_DIR "/deploy/wireshark/tshark.sh";

// A live capture with tshark, which captures through a dumpcap of its own. Both run in a session of their own:
// the whole group is stopped, so that no dumpcap outlives a test that ends early.
class Live_capture {
public:
    Live_capture(const std::string& filter, const std::string& file, const std::string& log)
        : process_({"/usr/bin/env", "tshark", "-i", "lo", "-f", filter, "-w", file}, {}, log)
    {
    }

    ~Live_capture() { stop(); }

    bool started() { return wait_for_line(process_, "Capturing on", seconds(10)).has_value(); }

    // tshark writes out what it has on SIGINT.
    bool stop()
    {
        if (!process_.running()) {
            return true;
        }
        kill(-process_.pid(), SIGINT);
        if (process_.wait_for_exit(seconds(10))) {
            return true;
        }
        kill(-process_.pid(), SIGKILL);
        process_.wait_for_exit(seconds(5));
        return false;
    }

private:
    Child_process process_;
};

class Wireshark_profile_e2e_test : public Daemon_e2e_test {
protected:
    std::string shell(const std::string& command)
    {
        return run_to_end({"/bin/sh", "-c", command}, temp.path() + "/shell.out", seconds(60)).output;
    }

    // The capture decoded with the profile and only the service discovery port given; what tshark says on
    // standard error (it runs as root here) is left out.
    std::string decoded(const std::string& arguments)
    {
        const std::string tshark = as_profile ? profile_command : profile_tshark;
        return shell(tshark + " -r " + capture_file + " -d udp.port==" + std::to_string(sd_port) + ",someip " +
                     arguments + " 2>/dev/null");
    }

    // From now on the capture is decoded as the GUI decodes it: the folder copied as the profile "flashtally" of
    // a user whose plugin folder has the Lua dissector, as the package installs it into Wireshark's own.
    void decode_as_a_users_profile()
    {
        const std::string home = temp.path() + "/home";
        const std::string profile = home + "/.config/wireshark/profiles/flashtally";
        const std::string plugins = home + "/.local/lib/wireshark/plugins";
        shell("mkdir -p " + profile + " " + plugins + " && cp " FLASHTALLY_SOURCE_DIR "/deploy/wireshark/* " +
              profile + " && cp " FLASHTALLY_SOURCE_DIR "/deploy/wireshark/flashtally.lua " + plugins);
        profile_command = "env -u WIRESHARK_CONFIG_DIR HOME=" + home + " XDG_CONFIG_HOME=" + home +
                          "/.config tshark -C flashtally";
        as_profile = true;
    }

    // The values of the fields in the first packet the filter selects, tab-separated, several of one field
    // joined by commas.
    std::string fields(const std::string& filter, const std::vector<std::string>& names)
    {
        std::string arguments = "-Y '" + filter + "' -T fields";
        for (const std::string& name : names) {
            arguments += " -e someip.payload.flashtally." + name;
        }
        const std::string lines = decoded(arguments);
        return lines.substr(0, lines.find('\n'));
    }

    // What the profile shows of the exchange, both ways it is used.
    void expect_every_field_with_its_value()
    {
        const std::string text = decoded("-O someip,flashtally -V");
        for (const char* shown :
             {"Service ID: 0x5354 (zel::persistency::statistics)", "Method ID: 0x0001 (get_KVS_statistics)",
              "Service ID: 0x17f0 (DataIdentifier_FlashTally (DID 0x17F0))", "Method ID: 0x0002 (Read)",
              "Service ID: 0x17f2 (DataIdentifier_EMMCBudgetExceedance (DID 0x17F2))",
              "Service ID: 0x17f4 (DataIdentifier_EMMCDeviceWear (DID 0x17F4))",
              "flashtally SOME/IP payload: 2 applications", "Application 2: map_updater (key app-0002)",
              "Key: app-0001", "Application: navigation", "Session writes: 50", "Total writes: 5500",
              "Annual hard limit: 7000", "flashtally SOME/IP payload: 2 entries", "Entry 2: SCID 4101",
              "Accumulated soft budget: 5000", "Budget exceeded: 1 (yes)", "Life time estimate B: 11",
              "Device writes since boot (KiB): 5", "UDS response code: 17 (serviceNotSupported)",
              "flashtally SOME/IP payload: request, 0 arguments"}) {
            EXPECT_NE(text.find(shown), std::string::npos) << shown;
        }
        EXPECT_EQ(fields("someip.serviceid == 0x5354 && someip.messagetype == 0x80",
                         {"statistics.key", "statistics.app_name", "statistics.session_write",
                          "statistics.total_write", "statistics.soft_limit", "statistics.hard_limit"}),
                  "app-0001,app-0002\tnavigation,map_updater\t20,50\t300,5500\t1000,5000\t2000,7000");
        EXPECT_EQ(fields("someip.serviceid == 0x17f0 && someip.messagetype == 0x80",
                         {"17f0.entry_count", "17f0.scid", "17f0.acc_soft_budget", "17f0.total_writes",
                          "17f0.session_writes"}),
                  "2\t4097,4101\t1000,5000\t300,5500\t20,50");
        EXPECT_EQ(fields("someip.serviceid == 0x17f2 && someip.messagetype == 0x80", {"17f2.budget_exceeded"}), "1");
        // Unknown file system writes: all ones.
        EXPECT_EQ(fields("someip.serviceid == 0x17f4 && someip.messagetype == 0x80",
                         {"17f4.life_time_estimate_a", "17f4.life_time_estimate_b", "17f4.pre_eol_info",
                          "17f4.file_system_lifetime_written_kib", "17f4.device_written_since_boot_kib"}),
                  "1\t11\t3\t18446744073709551615\t5");
        EXPECT_EQ(fields("someip.serviceid == 0x17f0 && someip.messagetype == 0x81", {"uds.response_code"}), "17");
        // Every request's payload is decoded too: no SOME/IP message to or from the services is left as bytes.
        EXPECT_EQ(decoded("-Y '(someip.serviceid == 0x17f0 || someip.serviceid == 0x17f2) && "
                          "someip.messagetype == 0x00 && !flashtally'"),
                  "");

        // Every TCP segment with data is SOME/IP although only the SD port was given; nothing is malformed, and
        // the dissector matches the wire: no expert information on any SOME/IP message.
        EXPECT_EQ(decoded("-Y 'tcp.len > 0 && !someip'"), "");
        EXPECT_EQ(decoded("-Y '_ws.malformed || _ws.expert.severity >= 0x800000'"), "");
        EXPECT_EQ(decoded("-Y 'someip && _ws.expert' -T fields -e _ws.expert.message"), "");
    }

    // Every service on its own TCP port, as a technician pins them with tcp_port, so that the capture takes
    // this test's traffic only: the diagnostic services in the daemon's manifest, the statistics service in the
    // simulator's. The daemon's manifest is shared with other tests' programs; it is put back at the end.
    std::string pin_tcp_ports()
    {
        std::string filter = "udp port " + std::to_string(sd_port);
        const std::map<std::string, std::vector<const char*>> services{
            {config_dir + "/flashtally_com.json",
             {"quon::services::diag::d_17f0::DataIdentifier_FlashTally",
              "quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance",
              "quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear"}},
            {manifest_path, {"zel::persistency::statistics"}}};
        daemon_manifest = read_file(config_dir + "/flashtally_com.json");
        for (const auto& [path, names] : services) {
            nlohmann::json manifest = nlohmann::json::parse(read_file(path));
            for (const char* name : names) {
                const std::uint16_t port = flashtally::testing::free_port();
                manifest["services"][name]["tcp_port"] = port;
                filter += " or tcp port " + std::to_string(port);
            }
            write_file(path, manifest.dump(4));
        }
        return filter;
    }

    void TearDown() override
    {
        Daemon_e2e_test::TearDown();
        if (!daemon_manifest.empty()) {
            write_file(config_dir + "/flashtally_com.json", daemon_manifest);
        }
    }

    std::string daemon_manifest;
    std::string capture_file;
    bool as_profile{false};
    std::string profile_command;
};

TEST_F(Wireshark_profile_e2e_test, NamesServicesAndDecodesTheStatisticsReplyAndBothAnswersFieldByField)
{
    if (shell("command -v tshark 2>/dev/null").empty()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    capture_file = temp.path() + "/exchange.pcapng";
    const std::string filter = pin_tcp_ports();
    Live_capture capture(filter, capture_file, temp.path() + "/tshark.log");
    if (!capture.started()) {
        GTEST_SKIP() << "tshark cannot capture on lo here";
    }
    write_config(standard_config());
    const flashtally::testing::Fake_sysfs sysfs;
    sysfs.emmc("mmcblk0", "0x01 0x0b\n", "0x03\n");
    sysfs.stat("mmcblk0", "10");
    write_file(config_dir + "/flashtally_wear.json",
               nlohmann::json{{"device", "mmcblk0"}, {"partition", "mmcblk0p9"}, {"sysfs_root", sysfs.root()},
                              {"offer_did", true}}
                   .dump());
    start_pm_sim(two_apps);
    // tshark says it captures before the kernel hands it packets: the simulator's offers show when it does.
    bool capturing = false;
    for (int attempt = 0; attempt < 100 && !capturing; ++attempt) {
        std::this_thread::sleep_for(milliseconds(100));
        capturing = !shell("tshark -r " + capture_file + " -c 1 2>/dev/null").empty();
    }
    if (!capturing) {
        GTEST_SKIP() << "tshark captures nothing on lo here";
    }
    start_daemon();
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(30))) << "no READY=1";
    ASSERT_EQ(diag({"read", "17f0"}).exit_status, 0);
    ASSERT_EQ(diag({"read", "17f2"}).exit_status, 0);
    ASSERT_EQ(diag({"read", "17f4"}).exit_status, 0);
    // Without the statistics service the readout fails: a negative response.
    pm_sim->send_signal(SIGTERM);
    ASSERT_TRUE(pm_sim->wait_for_exit(seconds(10)).has_value());
    ASSERT_EQ(diag({"read", "17f0"}).exit_status, 2);
    // The capture hands packets on in blocks, so the last ones reach the file a while later.
    bool complete = false;
    for (int attempt = 0; attempt < 300 && !complete; ++attempt) {
        std::this_thread::sleep_for(milliseconds(100));
        complete = !decoded("-Y 'someip.serviceid == 0x17f0 && someip.messagetype == 0x81'").empty();
    }
    ASSERT_TRUE(complete) << "the negative response never reached the capture";
    ASSERT_TRUE(capture.stop());

    {
        SCOPED_TRACE("tshark.sh");
        expect_every_field_with_its_value();
    }
    decode_as_a_users_profile();
    {
        SCOPED_TRACE("tshark -C flashtally, the Lua dissector in the user's plugin folder");
        expect_every_field_with_its_value();
    }
}

}  // namespace
}  // namespace e2e
}  // namespace flashtally
