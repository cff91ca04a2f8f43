// Remote logging as the shipped unit runs the daemon next to Debian's own dlt-daemon: the dlt-daemon as nobody
// with Debian's configuration, the daemon with the unit's user, groups, umask, capability bounding set and
// no-new-privileges (setpriv in place of systemd) and its environment. The messages must reach a DLT client at
// every level while the console stops at Info, and dlt-control must change a context's level, which needs the
// dlt-daemon to write to the daemon's own FIFO; Debian's dlt-receive must print them too.
#include "test/e2e/daemon_fixture.hpp"
#include "platform/per/state_directory_lock.hpp"
#include "test/support/private_dlt_daemon.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

using Message = Private_dlt_daemon::Message;

// The [Service] settings that decide what the daemon may do, as the unit has them.
std::map<std::string, std::string> unit_settings()
{
    std::map<std::string, std::string> settings;
    std::ifstream unit(FLASHTALLY_UNIT_FILE);
    for (std::string line; std::getline(unit, line);) {
        const std::size_t equals = line.find('=');
        if (!line.empty() && line[0] != '#' && equals != std::string::npos) {
            settings[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return settings;
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> split;
    for (std::string word; stream >> word;) {
        split.push_back(word);
    }
    return split;
}

// The unit's user where it exists (the package made it); otherwise an id that no user or group has, standing in
// for a system user that owns nothing on this machine.
uid_t unit_user_id(const std::string& name)
{
    if (const passwd* user = ::getpwnam(name.c_str())) {
        return user->pw_uid;
    }
    for (uid_t id = 64900; id < 65000; ++id) {
        if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) {
            return id;
        }
    }
    return 64999;
}

gid_t group_id(const std::string& name, gid_t stand_in)
{
    const group* found = ::getgrnam(name.c_str());
    return found != nullptr ? found->gr_gid : stand_in;
}

bool is_find_service_debug(const Message& message)
{
    return message.app_id == "FTLY" && message.context_id == "MAIN" && message.level == 5 && !message.texts.empty() &&
           message.texts[0].rfind("FindService(", 0) == 0;
}

bool is_find_service_incident(const Message& message)
{
    return message.app_id == "FTLY" && message.context_id == "COM" && !message.texts.empty() &&
           message.texts[0].find("\"Find_service\"") != std::string::npos;
}

// At least two searches reported on COM since the last search reported on MAIN: MAIN sends no Debug any more.
bool main_debug_silenced(const std::vector<Message>& messages)
{
    std::size_t incidents = 0;
    for (auto message = messages.rbegin(); message != messages.rend() && !is_find_service_debug(*message); ++message) {
        incidents += is_find_service_incident(*message) ? 1U : 0U;
    }
    return incidents >= 2;
}

struct Unit_case {
    const char* description;
    // The dlt-daemon starts before the daemon, as at boot; otherwise after it, with the DLT applications' folder made
    // by the package's tmpfiles.d file.
    bool dlt_daemon_first;
    // The daemon gets the unit's supplementary groups.
    bool unit_groups;
    bool delivered;
};

void PrintTo(const Unit_case& test_case, std::ostream* out) { *out << test_case.description; }

class Deploy_dlt : public Daemon_e2e_test, public ::testing::WithParamInterface<Unit_case> {
protected:
    void SetUp() override
    {
        Daemon_e2e_test::SetUp();
        for (const char* program :
             {SETPRIV_BINARY, DLT_DAEMON_BINARY, DLT_CONTROL_BINARY, DLT_RECEIVE_BINARY, SYSTEMD_TMPFILES_BINARY}) {
            if (::access(program, X_OK) != 0) {
                skip_reason = std::string("needs ") + program +
                              " (Debian packages util-linux, dlt-daemon, dlt-tools and systemd)";
                return;
            }
        }
        if (::geteuid() != 0 || ::access("/etc/dlt.conf", R_OK) != 0 || ::getpwnam("nobody") == nullptr ||
            ::getgrnam("nogroup") == nullptr) {
            skip_reason = "needs root, Debian's /etc/dlt.conf and the user nobody with the group nogroup";
            return;
        }
        // A setting the unit leaves out reads as empty, as systemd takes it then.
        std::map<std::string, std::string> unit = unit_settings();
        user = unit_user_id(unit["User"]);
        primary_group = group_id(unit["Group"], user);
        for (const std::string& name : words(unit["SupplementaryGroups"])) {
            supplementary_groups.push_back(group_id(name, primary_group));
        }
        umask = unit.count("UMask") != 0 ? unit["UMask"] : "0022";
        for (const std::string& assignment : words(unit["Environment"])) {
            const std::size_t equals = assignment.find('=');
            if (equals != std::string::npos) {
                unit_environment[assignment.substr(0, equals)] = assignment.substr(equals + 1);
            }
        }
        bounding_set_empty = unit.count("CapabilityBoundingSet") != 0 && unit["CapabilityBoundingSet"].empty();
        no_new_privileges = unit["NoNewPrivileges"] == "yes";

        // The state directory belongs to the daemon's user, as systemd's StateDirectory= makes it.
        std::filesystem::remove(state_dir + "/" + ara::per::State_directory_lock::file_name);
        ASSERT_EQ(::chown(state_dir.c_str(), user, primary_group), 0);
        write_config(standard_config());
        const Run_result readable = run_to_end(
            {SETPRIV_BINARY, "--reuid=" + std::to_string(user), "--regid=" + std::to_string(primary_group),
             "--clear-groups", "/bin/sh", "-c", "test -r \"$0\" && test -x \"$1\"", config_dir + "/flashtally.json",
             FLASHTALLY_DAEMON_BINARY},
            temp.path() + "/readable.out", seconds(10));
        if (readable.exit_status != 0) {
            skip_reason = "the build tree is not readable by an unprivileged user";
        }
    }

    void TearDown() override
    {
        if (HasFailure() && dlt) {
            std::printf("---- dlt-daemon output ----\n%s----\n", read_file(dlt->log_path()).c_str());
        }
        Daemon_e2e_test::TearDown();
        dlt.reset();
        std::filesystem::remove(state_dir + "/" + ara::per::State_directory_lock::file_name);
        const int restored = ::chown(state_dir.c_str(), 0, 0);
        static_cast<void>(restored);
        if (!dlt_directory.empty()) {
            std::filesystem::remove_all(dlt_directory);
        }
    }

    // The daemon as systemd would start it from the unit.
    void start_daemon_as_unit(bool with_unit_groups)
    {
        std::string groups;
        for (const gid_t group : supplementary_groups) {
            groups += (groups.empty() ? "" : ",") + std::to_string(group);
        }
        std::vector<std::string> command{SETPRIV_BINARY, "--reuid=" + std::to_string(user),
                                         "--regid=" + std::to_string(primary_group)};
        command.push_back(with_unit_groups && !groups.empty() ? "--groups=" + groups : "--clear-groups");
        if (bounding_set_empty) {
            command.insert(command.end(), {"--inh-caps=-all", "--bounding-set=-all"});
        }
        if (no_new_privileges) {
            command.push_back("--no-new-privs");
        }
        command.insert(command.end(),
                       {"/bin/sh", "-c", "umask " + umask + " && exec \"$0\"", FLASHTALLY_DAEMON_BINARY});
        std::map<std::string, std::string> environment = unit_environment;
        environment["DLT_PIPE_DIR"] = dlt_directory;
        daemon.emplace(command, environment, temp.path() + "/daemon.log");
    }

    // The DLT applications' folder, made from the package's tmpfiles.d line with the FIFOs' directory in place of /tmp.
    void make_pipes_folder_as_at_boot()
    {
        std::ifstream shipped(FLASHTALLY_TMPFILES_FILE);
        std::ostringstream rewritten;
        for (std::string line; std::getline(shipped, line);) {
            if (line.rfind("d /tmp/dltpipes ", 0) == 0) {
                line = "d " + dlt_directory + "/dltpipes " + line.substr(std::string("d /tmp/dltpipes ").size());
            }
            rewritten << line << '\n';
        }
        const std::string conf = temp.path() + "/flashtally-tmpfiles.conf";
        write_file(conf, rewritten.str());
        const Run_result made =
            run_to_end({SYSTEMD_TMPFILES_BINARY, "--create", conf}, temp.path() + "/tmpfiles.out", seconds(10));
        ASSERT_EQ(made.exit_status, 0) << made.output;
    }

    std::string skip_reason;
    uid_t user{0};
    gid_t primary_group{0};
    std::vector<gid_t> supplementary_groups;
    std::string umask;
    std::map<std::string, std::string> unit_environment;
    bool bounding_set_empty{false};
    bool no_new_privileges{false};
    std::string dlt_directory;
    std::optional<Private_dlt_daemon> dlt;
};

TEST_P(Deploy_dlt, MessagesArriveAndDltControlSetsALevel)
{
    if (!skip_reason.empty()) {
        GTEST_SKIP() << skip_reason;
    }
    char directory_template[] = "/tmp/flashtally-deploy-XXXXXX";
    ASSERT_NE(::mkdtemp(directory_template), nullptr);
    dlt_directory = directory_template;
    ASSERT_EQ(::chmod(dlt_directory.c_str(), 01777), 0);
    dlt.emplace(dlt_directory, Private_dlt_daemon::Setup::kDebian);

    // No statistics service answers: the daemon searches once a second, on MAIN at Debug and on COM at Info. The
    // console (the journal) gets the search at Info only.
    const std::string search_incident_on_console = " FTLY COM info {\"1_incident\":{\"1_id\":\"Find_service\"";
    if (GetParam().dlt_daemon_first) {
        ASSERT_TRUE(dlt->start(seconds(10))) << read_file(dlt->log_path());
        start_daemon_as_unit(GetParam().unit_groups);
    } else {
        make_pipes_folder_as_at_boot();
        start_daemon_as_unit(GetParam().unit_groups);
        ASSERT_TRUE(wait_for_line(*daemon, search_incident_on_console, seconds(15)).has_value());
        ASSERT_TRUE(dlt->start(seconds(10))) << "the dlt-daemon did not start after the daemon";
    }
    ASSERT_TRUE(wait_for_line(*daemon, search_incident_on_console, seconds(15)).has_value());
    // The console says so once when the dlt-daemon cannot be reached at start, and the daemon goes on.
    const std::vector<std::string> console = daemon_lines();
    const std::string unreachable = "warn DLT daemon not reachable: cannot open its FIFO " + dlt_directory + "/dlt (";
    const std::size_t warnings = count_lines(console, unreachable);
    if (!GetParam().dlt_daemon_first) {
        EXPECT_EQ(warnings, 1U) << "no warning while the dlt-daemon was not there yet";
    } else if (!GetParam().unit_groups) {
        EXPECT_EQ(warnings, 1U);
        EXPECT_EQ(count_lines(console, unreachable + "Permission denied) - check that this process is in the FIFO's "
                                                     "group"),
                  1U);
    } else {
        EXPECT_EQ(warnings, 0U);
    }

    if (!GetParam().delivered) {
        EXPECT_FALSE(dlt->wait_until(seconds(4), [](const std::vector<Message>& messages) {
            return std::any_of(messages.begin(), messages.end(),
                               [](const Message& message) { return message.app_id == "FTLY"; });
        })) << "reached DLT without the FIFO's group";
        return;
    }
    ASSERT_TRUE(dlt->wait_until(seconds(15), [](const std::vector<Message>& messages) {
        return std::any_of(messages.begin(), messages.end(), is_find_service_debug) &&
               std::any_of(messages.begin(), messages.end(), is_find_service_incident);
    })) << "the daemon's messages did not reach DLT";
    // DLT keeps the default level, the console stops at Info.
    EXPECT_EQ(count_lines(daemon_lines(), " FTLY MAIN debug "), 0U);
    EXPECT_EQ(count_lines(daemon_lines(), " FTLY COM debug "), 0U);

    // Debian's own client prints the same messages: a search reported on COM at Info, its incident as text.
    Child_process receiver({DLT_RECEIVE_BINARY, "-a", "-p", std::to_string(dlt->port()), "127.0.0.1"}, {},
                           temp.path() + "/dlt-receive.out");
    EXPECT_TRUE(wait_for_line(receiver, " FTLY COM- log info V 1 [{\"1_incident\":", seconds(15)).has_value())
        << read_file(receiver.output_path());
    receiver.send_signal(SIGTERM);
    EXPECT_TRUE(receiver.wait_for_exit(seconds(10)).has_value());

    const Run_result control = run_to_end({DLT_CONTROL_BINARY, "-p", std::to_string(dlt->port()), "-a", "FTLY", "-c",
                                           "MAIN", "-l", "3", "127.0.0.1"},
                                          temp.path() + "/dlt-control.out", seconds(15));
    ASSERT_EQ(control.exit_status, 0) << control.output;
    EXPECT_TRUE(dlt->wait_until(seconds(15), main_debug_silenced)) << "MAIN still sends Debug after dlt-control -l 3";
    EXPECT_EQ(read_file(dlt->log_path()).find("open() failed"), std::string::npos) << read_file(dlt->log_path());

    daemon->send_signal(SIGTERM);
    EXPECT_TRUE(daemon->wait_for_exit(seconds(20)).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Deploy_dlt,
    ::testing::Values(Unit_case{"dlt_daemon_first", true, true, true},
                      Unit_case{"daemon_first_with_the_packages_tmpfiles", false, true, true},
                      Unit_case{"without_the_units_supplementary_group", true, false, false}),
    [](const ::testing::TestParamInfo<Unit_case>& info) { return std::string(info.param.description); });

}  // namespace
}  // namespace e2e
}  // namespace flashtally
