// Every kind of finding of the pre-flight check, each with the file, the position or the key it names and what
// it says the program does; files as the shipped ones, spoiled one way per case.
#include "preflight/manifest_check.hpp"
#include "preflight/standard_checks.hpp"

#include "platform/com/runtime/someip_settings.hpp"

#include "test/config/temp_directory.hpp"
#include "test/support/lock_holder.hpp"
#include "test/support/read_only_mount.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace flashtally {
namespace preflight {
namespace {

using Json = nlohmann::json;

std::string shipped(const std::string& name)
{
    std::ifstream file(std::string(FLASHTALLY_DEPLOY_DIR) + "/" + name);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

class Fake_interfaces final : public Interface_addresses_if {
public:
    std::vector<Interface_address> list() const override { return addresses; }
    std::vector<Interface_address> addresses{{"lo", "127.0.0.1"}, {"eth0", "10.0.0.2"}};
};

// The shipped files in a folder of their own, and a state directory.
class Preflight_files {
public:
    Preflight_files()
    {
        for (const char* name :
             {"flashtally.json", "scid_mapping.json", "flashtally_com.json", "flashtally_doip.json"}) {
            folder.write_file(name, shipped(name));
        }
        folder.make_directory("state");
    }

    std::string path(const std::string& name) const { return folder.path_of(name); }
    void write(const std::string& name, const std::string& content) const { folder.write_file(name, content); }
    void write_json(const std::string& name, const Json& content) const { folder.write_file(name, content.dump(2)); }
    Json read(const std::string& name) const { return Json::parse(shipped(name)); }
    // The shipped file with one change.
    void change(const std::string& name, const std::function<void(Json&)>& edit) const
    {
        Json content = read(name);
        edit(content);
        write_json(name, content);
    }
    void remove(const std::string& name) const { std::filesystem::remove_all(path(name)); }

    Findings check() const
    {
        const Checked_paths paths{path("flashtally.json"),      path("scid_mapping.json"), path("flashtally_com.json"),
                                  path("flashtally_doip.json"), path("state"),            path("flashtally_wear.json")};
        return run_checks(standard_checks(paths, interfaces));
    }

    test::Temp_directory folder;
    Fake_interfaces interfaces;
};

struct Expected {
    Severity severity;
    // The file's name in the folder.
    std::string file;
    std::string key;
    // 0: no position.
    std::size_t line;
    std::size_t column;
    // What the text must hold.
    std::string text;
};

struct Finding_case {
    const char* description;
    std::function<void(Preflight_files&)> spoil;
    std::vector<Expected> expected;
};

void PrintTo(const Finding_case& test_case, std::ostream* out) { *out << test_case.description; }

class Preflight_finding : public ::testing::TestWithParam<Finding_case> {};

TEST_P(Preflight_finding, NamesTheFileThePlaceAndWhatTheProgramDoes)
{
    Preflight_files files;
    GetParam().spoil(files);
    const Findings findings = files.check();

    std::string all;
    for (const Finding& finding : findings.all()) {
        all += format(finding) + "\n";
    }
    ASSERT_EQ(findings.all().size(), GetParam().expected.size()) << all;
    bool any_error = false;
    for (std::size_t index = 0; index < GetParam().expected.size(); ++index) {
        const Finding& found = findings.all()[index];
        const Expected& expected = GetParam().expected[index];
        EXPECT_EQ(found.severity, expected.severity) << format(found);
        EXPECT_EQ(found.file, files.path(expected.file)) << format(found);
        EXPECT_EQ(found.key, expected.key) << format(found);
        EXPECT_EQ(found.position.line, expected.line) << format(found);
        EXPECT_EQ(found.position.column, expected.column) << format(found);
        EXPECT_NE(found.text.find(expected.text), std::string::npos) << format(found);
        any_error = any_error || expected.severity == Severity::kError;
    }
    EXPECT_EQ(findings.has_errors(), any_error);
}

const std::string config = "flashtally.json";
const std::string mapping = "scid_mapping.json";
const std::string manifest = "flashtally_com.json";
const std::string did_table = "flashtally_doip.json";
const std::string wear = "flashtally_wear.json";
const std::string without_wear = "; the daemon runs without the device wear";
const std::string ends = "the daemon ends with exit status 1";

void set(Preflight_files& files, const std::string& name, const char* key, const Json& value)
{
    files.change(name, [&](Json& content) { content[key] = value; });
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Preflight_finding,
    ::testing::Values(
        Finding_case{"shipped_files", [](Preflight_files&) {}, {}},
        // The daemon's configuration.
        Finding_case{"configuration_missing", [](Preflight_files& files) { files.remove(config); },
                     {{Severity::kError, config, "", 0, 0, "does not exist; " + ends}}},
        Finding_case{"configuration_a_fifo",
                     [](Preflight_files& files) {
                         files.remove(config);
                         files.folder.make_fifo(config);
                     },
                     {{Severity::kError, config, "", 0, 0, "cannot be read (not a regular file); " + ends}}},
        Finding_case{"configuration_syntax_error",
                     [](Preflight_files& files) {
                         files.write(config, std::string("{\n  \"log_period\": 60,\n  \"pm_instance_id\": \"1\"\n"
                                                         "  \"own_instance_id\": \"1\"\n}\n"));
                     },
                     {{Severity::kError, config, "", 4, 3, "unexpected string literal; expected '}'; " + ends}}},
        Finding_case{"configuration_not_an_object", [](Preflight_files& files) { files.write(config, "[1, 2]"); },
                     {{Severity::kError, config, "", 0, 0, "the top level [1,2] is an array, not an object"}}},
        Finding_case{"statistics_instance_of_the_wrong_type",
                     [](Preflight_files& files) { set(files, config, "pm_instance_id", 7); },
                     {{Severity::kError, config, "/pm_instance_id", 0, 0, "7 is a number, not a string"}}},
        Finding_case{"statistics_instance_missing",
                     [](Preflight_files& files) {
                         files.change(config, [](Json& content) { content.erase("pm_instance_id"); });
                     },
                     {{Severity::kError, config, "/pm_instance_id", 0, 0, "missing; "}}},
        Finding_case{"own_instance_empty", [](Preflight_files& files) { set(files, config, "own_instance_id", ""); },
                     {{Severity::kWarn, config, "/own_instance_id", 0, 0,
                       "empty; the diagnostic services (DIDs 0x17F0 and 0x17F2) are not offered"}}},
        Finding_case{"log_period_not_a_number",
                     [](Preflight_files& files) { set(files, config, "log_period", "fifteen"); },
                     {{Severity::kWarn, config, "/log_period", 0, 0,
                       "\"fifteen\" is a string, not a number; the daemon uses its default, 15 minutes"}}},
        Finding_case{"log_period_capped", [](Preflight_files& files) { set(files, config, "log_period", 5000); },
                     {{Severity::kWarn, config, "/log_period", 0, 0,
                       "5000 is more than the maximum of 1440 minutes: the statistics are logged every 1440 "
                       "minutes"}}},
        Finding_case{"log_period_cut", [](Preflight_files& files) { set(files, config, "log_period", 1.5); },
                     {{Severity::kWarn, config, "/log_period", 0, 0,
                       "1.5 is not a whole number of minutes; the daemon reads 1: the statistics are logged every "
                       "1 minute"}}},
        Finding_case{"log_period_cut_to_zero", [](Preflight_files& files) { set(files, config, "log_period", -0.5); },
                     {{Severity::kWarn, config, "/log_period", 0, 0, "the daemon reads 0: the periodic statistics log "
                                                                     "is off"}}},
        Finding_case{"log_period_negative", [](Preflight_files& files) { set(files, config, "log_period", -3); },
                     {{Severity::kWarn, config, "/log_period", 0, 0,
                       "-3 is negative: the periodic statistics log is off"}}},
        Finding_case{"log_period_beyond_the_signed_range",
                     [](Preflight_files& files) {
                         set(files, config, "log_period", std::uint64_t{18446744073709551615ULL});
                     },
                     {{Severity::kWarn, config, "/log_period", 0, 0,
                       "18446744073709551615 is beyond the signed 64-bit range and reads as -1: the periodic "
                       "statistics log is off"}}},
        Finding_case{"log_period_out_of_range", [](Preflight_files& files) { set(files, config, "log_period", 1e300); },
                     {{Severity::kWarn, config, "/log_period", 0, 0, "is out of range; the daemon uses its default"}}},
        Finding_case{"unknown_key_with_the_nearest",
                     [](Preflight_files& files) { set(files, config, "logperiod", 5); },
                     {{Severity::kWarn, config, "/logperiod", 0, 0,
                       "unknown key, ignored; did you mean \"log_period\"?"}}},
        Finding_case{"unknown_key_far_from_every_known_one",
                     [](Preflight_files& files) { set(files, config, "comment", "x"); },
                     {{Severity::kWarn, config, "/comment", 0, 0, "unknown key, ignored"}}},
        Finding_case{"key_given_twice",
                     [](Preflight_files& files) {
                         files.write(config, std::string(R"({"log_period": 5, "pm_instance_id": "1", )"
                                                         R"("own_instance_id": "1", "log_period": 60})"));
                     },
                     {{Severity::kWarn, config, "/log_period", 0, 0,
                       "given more than once; only the last one counts"}}},
        // The optional device wear configuration; without it nothing is said (shipped_files).
        Finding_case{"wear_syntax_error", [](Preflight_files& files) { files.write(wear, "{\"device\": }"); },
                     {{Severity::kWarn, wear, "", 1, 12, "unexpected '}'"}}},
        Finding_case{"wear_not_an_object", [](Preflight_files& files) { files.write(wear, "[]"); },
                     {{Severity::kWarn, wear, "", 0, 0, "the top level [] is not an object" + without_wear}}},
        Finding_case{"wear_every_bad_value_and_unknown_key",
                     [](Preflight_files& files) {
                         files.write_json(wear, Json{{"devcie", "mmcblk0"},
                                                     {"sysfs_root", "sys"},
                                                     {"offer_did", "yes"},
                                                     {"rated_endurance_kib", 0}});
                     },
                     {{Severity::kWarn, wear, "/devcie", 0, 0, "unknown key, ignored; did you mean \"device\"?"},
                      {Severity::kWarn, wear, "/sysfs_root", 0, 0, "needs an absolute path" + without_wear},
                      {Severity::kWarn, wear, "/offer_did", 0, 0, "needs true or false" + without_wear},
                      {Severity::kWarn, wear, "/rated_endurance_kib", 0, 0,
                       "needs a whole number from 1 to 18446744073709551615" + without_wear}}},
        Finding_case{"wear_usable_says_what_the_daemon_reads",
                     [](Preflight_files& files) {
                         std::filesystem::create_directories(files.path("sys/block/mmcblk0/device"));
                         std::filesystem::create_directories(files.path("sys/fs/ext4/mmcblk0p2"));
                         files.write("sys/block/mmcblk0/device/life_time", "0x02 0x01\n");
                         files.write("sys/fs/ext4/mmcblk0p2/lifetime_write_kbytes", "42\n");
                         files.write_json(wear, Json{{"device", "mmcblk0"},
                                                     {"partition", "mmcblk0p2"},
                                                     {"sysfs_root", files.path("sys")}});
                     },
                     {{Severity::kNote, wear, "", 0, 0,
                       "device mmcblk0, file system mmcblk0p2; known now: life time estimates and file system "
                       "lifetime writes; unknown: pre-EOL information and device writes since boot"}}},
        // The SCID mapping.
        Finding_case{"mapping_missing", [](Preflight_files& files) { files.remove(mapping); },
                     {{Severity::kWarn, mapping, "", 0, 0, "does not exist; the daemon runs without SCIDs"}}},
        Finding_case{"mapping_syntax_error", [](Preflight_files& files) { files.write(mapping, "{\"mappings\": ["); },
                     {{Severity::kWarn, mapping, "", 1, 15, "unexpected end of input"}}},
        Finding_case{"mapping_without_mappings",
                     [](Preflight_files& files) { files.write_json(mapping, Json::object()); },
                     {{Severity::kWarn, mapping, "/mappings", 0, 0, "missing; the daemon runs without SCIDs"}}},
        Finding_case{"mapping_entries_left_out",
                     [](Preflight_files& files) {
                         files.write_json(mapping, Json{{"mappings",
                                                    {{{"app_name", "navigation"}, {"scid", "4097"}},
                                                     {{"app_name", 12}, {"scid", 4098}},
                                                     {{"scid", 4099}},
                                                     7}}});
                     },
                     {{Severity::kWarn, mapping, "/mappings/0/scid", 0, 0,
                       "\"4097\" is a string, not a number; the daemon leaves this entry out"},
                      {Severity::kWarn, mapping, "/mappings/1/app_name", 0, 0, "12 is a number, not a string"},
                      {Severity::kWarn, mapping, "/mappings/2/app_name", 0, 0,
                       "missing; the daemon leaves this entry out"},
                      {Severity::kWarn, mapping, "/mappings/3", 0, 0, "7 is a number, not an object"}}},
        Finding_case{"mapping_values_read_otherwise",
                     [](Preflight_files& files) {
                         files.write_json(mapping, Json{{"mappings",
                                                    {{{"app_name", "navigation"}, {"scid", -1}},
                                                     {{"app_name", "infotainment"}, {"scid", 4098.7}},
                                                     {{"app_name", "navigation"}, {"scid", 4100}},
                                                     {{"app_name", "telematics"}, {"scid", 4099}, {"sicd", 1}}}}});
                     },
                     {{Severity::kWarn, mapping, "/mappings/0/scid", 0, 0, "the daemon reads 18446744073709551615"},
                      {Severity::kWarn, mapping, "/mappings/1/scid", 0, 0, "the daemon reads 4098"},
                      {Severity::kWarn, mapping, "/mappings/2", 0, 0,
                       "\"navigation\" is mapped before, at /mappings/0; the daemon keeps SCID 18446744073709551615"},
                      {Severity::kWarn, mapping, "/mappings/3/sicd", 0, 0, "did you mean \"scid\"?"}}},
        Finding_case{"mapping_not_an_array",
                     [](Preflight_files& files) { files.write_json(mapping, Json{{"mappings", "navigation"}}); },
                     {{Severity::kWarn, mapping, "/mappings", 0, 0, "\"navigation\" is a string, not an array"}}},
        // The communication runtime's manifest.
        Finding_case{"manifest_missing", [](Preflight_files& files) { files.remove(manifest); },
                     {{Severity::kNote, manifest, "", 0, 0, "does not exist; every setting has its default"}}},
        Finding_case{"manifest_syntax_error", [](Preflight_files& files) { files.write(manifest, "{\"sd\": {}}}"); },
                     {{Severity::kError, manifest, "", 1, 11, "unexpected '}'; expected end of input; " + ends}}},
        Finding_case{"manifest_bad_value", [](Preflight_files& files) { set(files, manifest, "pool_size", "many"); },
                     {{Severity::kError, manifest, "", 0, 0,
                       "bad value of \"pool_size\": not a number: many; " + ends}}},
        Finding_case{"manifest_unknown_keys",
                     [](Preflight_files& files) {
                         files.change(manifest, [](Json& content) {
                             content["pool_sise"] = 3;
                             content["sd"]["prot"] = 30490;
                             content["services"]["zel::persistency::statistics"]["request_timout_ms"] = 5;
                         });
                     },
                     {{Severity::kWarn, manifest, "/pool_sise", 0, 0, "did you mean \"pool_size\"?"},
                      {Severity::kWarn, manifest, "/sd/prot", 0, 0, "did you mean \"port\"?"},
                      {Severity::kWarn, manifest, "/services/zel::persistency::statistics/request_timout_ms", 0, 0,
                       "did you mean \"request_timeout_ms\"?"}}},
        Finding_case{"manifest_unknown_service",
                     [](Preflight_files& files) {
                         files.change(manifest, [](Json& content) {
                             content["services"]["zel::persistency::statistic"] = {{"service_id", "0x5355"}};
                         });
                     },
                     {{Severity::kWarn, manifest, "/services/zel::persistency::statistic", 0, 0,
                       "no program of flashtally uses this service; did you mean \"zel::persistency::statistics\"?"}}},
        Finding_case{"interface_address_of_no_interface",
                     [](Preflight_files& files) { set(files, manifest, "interface_address", "192.0.2.7"); },
                     {{Severity::kError, manifest, "/interface_address", 0, 0,
                       "192.0.2.7 is the address of no interface of this machine (lo 127.0.0.1, eth0 10.0.0.2); the "
                       "daemon cannot open its service discovery socket there"}}},
        Finding_case{"default_interface_address_of_no_interface",
                     [](Preflight_files& files) {
                         files.remove(manifest);
                         files.interfaces.addresses = {{"eth0", "10.0.0.2"}};
                     },
                     {{Severity::kNote, manifest, "", 0, 0, "does not exist"},
                      {Severity::kError, manifest, "/interface_address", 0, 0,
                       "127.0.0.1 (the default) is the address of no interface of this machine (eth0 10.0.0.2)"}}},
        Finding_case{"interface_address_unspecified",
                     [](Preflight_files& files) { set(files, manifest, "interface_address", "0.0.0.0"); },
                     {{Severity::kWarn, manifest, "/interface_address", 0, 0, "0.0.0.0 names no interface"}}},
        // The DoIP gateway's DID table.
        Finding_case{"did_table_missing", [](Preflight_files& files) { files.remove(did_table); }, {}},
        Finding_case{"did_table_unknown_key",
                     [](Preflight_files& files) {
                         files.change(did_table, [](Json& content) { content["dids"][1]["instanse"] = "2"; });
                     },
                     {{Severity::kWarn, did_table, "/dids/1/instanse", 0, 0, "did you mean \"instance\"?"}}},
        Finding_case{"did_table_refused",
                     [](Preflight_files& files) {
                         files.change(did_table, [](Json& content) { content["dids"][1]["did"] = "0x17F0"; });
                     },
                     {{Severity::kWarn, did_table, "", 0, 0,
                       "DID 0x17F0 appears twice; flashtally-doip would not start with it"}}},
        Finding_case{"did_table_instance_the_manifest_lacks",
                     [](Preflight_files& files) {
                         files.change(did_table, [](Json& content) { content["dids"][0]["instance"] = "rear"; });
                     },
                     {{Severity::kWarn, did_table, "", 0, 0, "flashtally-doip would not start with it"}}},
        // The state directory.
        Finding_case{"state_directory_made_at_start", [](Preflight_files& files) { files.remove("state"); },
                     {{Severity::kNote, "state", "", 0, 0, "does not exist yet; the daemon's start makes it"}}},
        Finding_case{"state_directory_a_file",
                     [](Preflight_files& files) {
                         files.remove("state");
                         files.write("state", "");
                     },
                     {{Severity::kWarn, "state", "", 0, 0, "is not a directory; the daemon warns, keeps its "
                                                           "bookings in memory only"}}}),
    [](const ::testing::TestParamInfo<Finding_case>& info) { return std::string(info.param.description); });

// The check calls unknown what the reader does not read: each key it knows must be one the reader looks at, so
// that a bad value there makes the reader refuse the file naming that key.
TEST(Preflight_manifest_keys, EveryKeyTheCheckKnowsIsOneTheReaderReads)
{
    test::Temp_directory folder;
    const auto refused_naming = [&folder](const Json& manifest, const std::string& key) {
        const std::string path = folder.write_file("flashtally_com.json", manifest.dump());
        try {
            tov::com::runtime::load_someip_settings(path);
        } catch (const std::runtime_error& error) {
            return std::string(error.what()).find("\"" + key) != std::string::npos;
        }
        return false;
    };
    const std::string service = "zel::persistency::statistics";
    for (const std::string& key : Manifest_check::known_keys(Manifest_check::Section::kTopLevel)) {
        EXPECT_TRUE(refused_naming(Json{{key, "x"}}, key)) << key;
    }
    for (const std::string& key : Manifest_check::known_keys(Manifest_check::Section::kSd)) {
        EXPECT_TRUE(refused_naming(Json{{"sd", {{key, "x"}}}}, "sd." + key)) << key;
    }
    for (const std::string& key : Manifest_check::known_keys(Manifest_check::Section::kService)) {
        EXPECT_TRUE(refused_naming(Json{{"services", {{service, {{key, "x"}}}}}}, "services." + service + "." + key))
            << key;
    }
}

TEST(Preflight_state_directory, ADirectoryThatCannotBeWrittenIsNamedWithTheReason)
{
    Preflight_files files;
    const flashtally::testing::Read_only_mount read_only(files.path("state"));
    if (!read_only.available()) {
        GTEST_SKIP() << read_only.why();
    }
    const Findings findings = files.check();
    ASSERT_EQ(findings.all().size(), 2U);
    EXPECT_EQ(format(findings.all()[0]), files.path("state") +
                                             ": warn: is not writable by this user (Read-only file system); the "
                                             "daemon warns, keeps its bookings in memory only and tries again after "
                                             "each periodic log");
    EXPECT_EQ(findings.all()[1].file, files.path("state") + "/flashtally.lock");
    EXPECT_NE(findings.all()[1].text.find("the daemon runs without the guard against a second daemon"),
              std::string::npos);
    EXPECT_FALSE(findings.has_errors());
}

TEST(Preflight_state_directory, ALockHeldByAnotherProcessIsANoteThatNamesIt)
{
    Preflight_files files;
    using flashtally::testing::Lock_holder;
    const Lock_holder holder(files.path("state"), Lock_holder::View::kWritable);
    ASSERT_TRUE(holder.started() && holder.holding()) << holder.why();
    const Findings findings = files.check();
    ASSERT_EQ(findings.all().size(), 1U);
    EXPECT_EQ(findings.all()[0].severity, Severity::kNote);
    EXPECT_EQ(findings.all()[0].file, files.path("state") + "/flashtally.lock");
    EXPECT_NE(findings.all()[0].text.find("held by process " + std::to_string(holder.pid()) + ", most likely the "
                                                                                               "running daemon"),
              std::string::npos)
        << findings.all()[0].text;
    EXPECT_FALSE(findings.has_errors());
}

// The check only looks: the folder is as it was, no lock file made, nothing locked.
TEST(Preflight_state_directory, TheCheckMakesNothing)
{
    Preflight_files files;
    files.remove("state");
    files.check();
    EXPECT_FALSE(std::filesystem::exists(files.path("state")));
    files.folder.make_directory("state");
    files.check();
    EXPECT_TRUE(std::filesystem::is_empty(files.path("state")));
}

TEST(Preflight_format, WritesFilePositionSeverityKeyAndText)
{
    EXPECT_EQ(format(Finding{Severity::kError, "/etc/flashtally.json", {4, 3}, "", "unexpected"}),
              "/etc/flashtally.json:4:3: error: unexpected");
    EXPECT_EQ(format(Finding{Severity::kWarn, "/etc/scid_mapping.json", {}, "/mappings/2/scid", "text"}),
              "/etc/scid_mapping.json: warn: /mappings/2/scid: text");
    EXPECT_EQ(format(Finding{Severity::kNote, "/var/lib/flashtally", {}, "", "text"}),
              "/var/lib/flashtally: note: text");
}

}  // namespace
}  // namespace preflight
}  // namespace flashtally
