#include "binding/proxy/persistency/statistics.hpp"
#include "cli/command_line.hpp"
#include "test/binding_proxy/reply_bytes.hpp"
#include "tools/flashtally_pm_sim/apps_file.hpp"
#include "tools/flashtally_pm_sim/file_change_watch.hpp"
#include "tools/flashtally_pm_sim/pm_sim_options.hpp"
#include "tools/flashtally_pm_sim/statistics_reply_encoder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using flashtally::pm_sim::Answer_mode;
using flashtally::pm_sim::parse_apps;
using flashtally::pm_sim::parse_pm_sim_options;
using flashtally::pm_sim::Statistics_entry;
using flashtally::testing::Counters;
using zel::persistency::KVS_io_stat;

std::vector<std::string> with_required(std::vector<std::string> extra)
{
    std::vector<std::string> arguments{"--instance", "3", "--apps", "apps.json"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

TEST(Pm_sim_options, required_options_and_defaults)
{
    const auto options = parse_pm_sim_options(with_required({}));

    EXPECT_EQ(options.instance_id, "3");
    EXPECT_EQ(options.apps_path, "apps.json");
    EXPECT_EQ(options.answer_mode, Answer_mode::statistics);
    EXPECT_EQ(options.delay.count(), 0);
    EXPECT_EQ(options.exit_after, 0U);
    EXPECT_EQ(options.writes_per_call, 0U);
    EXPECT_FALSE(options.address);
    EXPECT_FALSE(options.sd_port);
}

TEST(Pm_sim_options, every_option_in_both_forms)
{
    const auto options = parse_pm_sim_options(
        {"--instance=pm", "--apps", "f.json", "--address=127.0.0.9", "--sd-port", "31000", "--manifest", "m.json",
         "--delay-ms=250", "--delayed-calls", "2", "--error-code", "255", "--exit-after", "4",
         "--writes-per-call=18446744073709551615"});

    EXPECT_EQ(options.instance_id, "pm");
    EXPECT_EQ(*options.address, "127.0.0.9");
    EXPECT_EQ(*options.sd_port, 31000U);
    EXPECT_EQ(*options.manifest_path, "m.json");
    EXPECT_EQ(options.delay.count(), 250);
    EXPECT_EQ(options.delayed_calls, 2U);
    EXPECT_EQ(options.answer_mode, Answer_mode::error_code);
    EXPECT_EQ(options.error_code, 255U);
    EXPECT_EQ(options.exit_after, 4U);
    EXPECT_EQ(options.writes_per_call, 18446744073709551615ULL);
    EXPECT_EQ(parse_pm_sim_options(with_required({"--malformed"})).answer_mode, Answer_mode::malformed);
    EXPECT_EQ(parse_pm_sim_options(with_required({"--no-answer"})).answer_mode, Answer_mode::no_answer);
    EXPECT_TRUE(parse_pm_sim_options({"--help"}).help);
}

struct Bad_arguments {
    std::vector<std::string> arguments;
    const char* message;
};

class Pm_sim_bad_options : public ::testing::TestWithParam<Bad_arguments> {
};

TEST_P(Pm_sim_bad_options, are_refused_with_a_message_naming_the_problem)
{
    try {
        parse_pm_sim_options(GetParam().arguments);
        FAIL() << "accepted";
    } catch (const flashtally::cli::Usage_error& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pm_sim_bad_options,
    ::testing::Values(Bad_arguments{{"--apps", "f"}, "--instance is required"},
                      Bad_arguments{{"--instance", "1"}, "--apps is required"},
                      Bad_arguments{{"--instance"}, "--instance needs a value"},
                      Bad_arguments{with_required({"--bogus"}), "unknown option \"--bogus\""},
                      Bad_arguments{with_required({"--delay-ms", "-5"}), "--delay-ms needs a whole number >= 0"},
                      Bad_arguments{with_required({"--delay-ms", "12x"}), "needs a whole number >= 0, not '12x'"},
                      Bad_arguments{with_required({"--sd-port", "65536"}), "needs a number up to 65535"},
                      Bad_arguments{with_required({"--sd-port", "0"}), "must not be 0"},
                      Bad_arguments{with_required({"--error-code", "0"}), "must not be 0"},
                      Bad_arguments{with_required({"--error-code", "256"}), "needs a number up to 255"},
                      Bad_arguments{with_required({"--exit-after", "0"}), "at least 1"},
                      Bad_arguments{with_required({"--delayed-calls", "0"}), "--delayed-calls must be at least 1"},
                      Bad_arguments{with_required({"--writes-per-call", "18446744073709551616"}), "up to 18446744073709551615"},
                      Bad_arguments{with_required({"--address", "localhost"}), "IPv4 address"},
                      Bad_arguments{with_required({"--malformed=yes"}), "takes no value"},
                      Bad_arguments{with_required({"--malformed", "--no-answer"}), "at most one of"}));

const std::string good_application =
    R"({"key": "k", "app_name": "nav", "session_read": 1, "session_write": 2, "session_setvalue": 3,
        "total_read": 4, "total_write": 5, "total_setvalue": 6, "soft_limit": 7, "hard_limit": 18446744073709551615})";

TEST(Pm_sim_apps_file, parses_every_field_and_keeps_file_order_and_duplicates)
{
    const auto entries = parse_apps(R"({"applications": [)" + good_application + ", " + good_application + "]}", "f");

    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].first, "k");
    EXPECT_EQ(entries[1].first, "k");
    EXPECT_EQ(entries[0].second, (KVS_io_stat{"nav", 1, 2, 3, 4, 5, 6, 7, 18446744073709551615ULL}));
    EXPECT_TRUE(parse_apps(R"({"applications": []})", "f").empty());
}

struct Bad_file {
    std::string text;
    const char* message;
};

class Pm_sim_bad_apps_file : public ::testing::TestWithParam<Bad_file> {
};

TEST_P(Pm_sim_bad_apps_file, is_refused_naming_the_file_entry_and_field)
{
    try {
        parse_apps(GetParam().text, "apps.json");
        FAIL() << "accepted";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("apps.json: ", 0), 0U) << text;
        EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
    }
}

std::string with_field(const std::string& replaced, const std::string& replacement)
{
    std::string application = good_application;
    application.replace(application.find(replaced), replaced.size(), replacement);
    return R"({"applications": [)" + good_application + ", " + application + "]}";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Pm_sim_bad_apps_file,
    ::testing::Values(Bad_file{"{", "not valid JSON"}, Bad_file{"[]", "top level must be an object"},
                      Bad_file{R"({"apps": []})", "\"applications\" must be an array"},
                      Bad_file{R"({"applications": [1]})", "applications[0]: an application must be an object"},
                      Bad_file{with_field(R"("total_write": 5)", R"("total_write": -5)"),
                               "applications[1]: \"total_write\" must be an unsigned 64-bit integer"},
                      Bad_file{with_field(R"("soft_limit": 7)", R"("soft_limit": 7.5)"),
                               "\"soft_limit\" must be an unsigned 64-bit integer"},
                      Bad_file{with_field(R"("hard_limit": 18446744073709551615)",
                                          R"("hard_limit": 18446744073709551616)"),
                               "\"hard_limit\" must be an unsigned 64-bit integer"},
                      Bad_file{with_field(R"("session_read": 1, )", ""), "applications[1]: missing \"session_read\""},
                      Bad_file{with_field(R"("app_name": "nav")", R"("app_name": 3)"), "\"app_name\" must be a string"},
                      Bad_file{with_field(R"("key": "k")", R"("kee": "k")"), "unknown field \"kee\""}));

TEST(Pm_sim_encoder, writes_the_reply_layout_byte_by_byte)
{
    const std::vector<Statistics_entry> entries{{"k1", KVS_io_stat{"nav", 1, 2, 3, 4, 5, 6, 7, 8}},
                                                {"", KVS_io_stat{"", 0, 0, 0, 0, 0, 0, 0, 0}}};

    const auto bytes = flashtally::pm_sim::encode_statistics_reply(entries);

    using namespace flashtally::testing;
    EXPECT_EQ(bytes, reply(cat({entry("k1", "nav", Counters{1, 2, 3, 4, 5, 6, 7, 8}), entry("", "", Counters{})})));
}

TEST(Pm_sim_encoder, malformed_reply_fails_to_decode_with_the_end_position_error)
{
    const std::vector<Statistics_entry> entries{{"k1", KVS_io_stat{"nav", 1, 2, 3, 4, 5, 6, 7, 8}}};

    const auto bytes = flashtally::pm_sim::encode_malformed_statistics_reply(entries);

    ASSERT_EQ(bytes.size(), flashtally::pm_sim::encode_statistics_reply(entries).size());
    try {
        zel::persistency::statistics::get_KVS_statistics::decode_output(bytes);
        FAIL() << "decoded";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Deserialization calculated invalid end position.");
    }
}

TEST(Pm_sim_apps_source, rereads_a_changed_file_and_keeps_the_last_good_content)
{
    const std::string path = ::testing::TempDir() + "pm_sim_source_" + std::to_string(::getpid()) + ".json";
    const auto write = [&path](const std::string& text) {
        std::ofstream(path + ".tmp") << text;
        std::rename((path + ".tmp").c_str(), path.c_str());
    };
    write(R"({"applications": [)" + good_application + "]}");
    flashtally::pm_sim::Apps_source source(path);
    ASSERT_EQ(source.current()->size(), 1U);

    write(R"({"applications": [)" + good_application + ", " + good_application + "]}");
    EXPECT_EQ(source.current()->size(), 2U);
    EXPECT_EQ(source.reloads(), 1U);

    write(R"({"applications": [{}]})");
    EXPECT_EQ(source.current()->size(), 2U);
    EXPECT_NE(source.last_error().find("missing \"key\""), std::string::npos) << source.last_error();

    std::remove(path.c_str());
    EXPECT_EQ(source.current()->size(), 2U);
    EXPECT_THROW(flashtally::pm_sim::Apps_source missing(path), std::runtime_error);
}

TEST(Pm_sim_apps_source, reply_above_the_size_limit_is_refused_and_a_growing_file_keeps_the_last_good)
{
    const std::string path = ::testing::TempDir() + "pm_sim_limit_" + std::to_string(::getpid()) + ".json";
    const auto write = [&path](std::size_t count) {
        std::string applications;
        for (std::size_t index = 0; index < count; ++index) {
            applications += (index == 0 ? "" : ", ") + good_application;
        }
        std::ofstream(path + ".tmp") << R"({"applications": [)" << applications << "]}";
        std::rename((path + ".tmp").c_str(), path.c_str());
    };
    // One entry: 4 + 4 + 1 (key) + 4 + 4 + 3 (name) + 64 bytes = 84 with the map length.
    write(2);
    EXPECT_THROW(
        {
            try {
                flashtally::pm_sim::Apps_source too_small(path, 163);
            } catch (const std::runtime_error& error) {
                EXPECT_NE(std::string(error.what()).find("takes 164 bytes, above the message size limit of 163"),
                          std::string::npos)
                    << error.what();
                throw;
            }
        },
        std::runtime_error);

    flashtally::pm_sim::Apps_source source(path, 164);
    write(3);
    EXPECT_EQ(source.current()->size(), 2U);
    EXPECT_NE(source.last_error().find("above the message size limit"), std::string::npos);
    std::remove(path.c_str());
}

// Every way of changing the file is seen at the next question, and nothing else is.
TEST(Pm_sim_file_change_watch, sees_each_kind_of_change_once_and_nothing_else)
{
    const std::string folder = ::testing::TempDir() + "pm_sim_watch_" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/apps.json";
    std::ofstream(path) << "first";
    flashtally::pm_sim::File_change_watch watch(path);
    EXPECT_FALSE(watch.changed()) << "nothing happened yet";

    struct Change_case {
        const char* name;
        std::function<void()> change;
        bool seen;
    };
    const std::vector<Change_case> cases{
        {"another file of the folder written", [&] { std::ofstream(folder + "/other.log") << "x"; }, false},
        {"written in place", [&] { std::ofstream(path) << "second"; }, true},
        {"appended to", [&] { std::ofstream(path, std::ios::app) << "more"; }, true},
        {"replaced by a rename",
         [&] {
             std::ofstream(path + ".tmp") << "third";
             std::rename((path + ".tmp").c_str(), path.c_str());
         },
         true},
        {"written in place after the rename", [&] { std::ofstream(path) << "fourth"; }, true},
        {"touched", [&] { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }, true},
        {"removed", [&] { std::remove(path.c_str()); }, true},
        {"created again", [&] { std::ofstream(path) << "fifth"; }, true},
        {"left alone", [] {}, false},
    };
    for (const Change_case& test_case : cases) {
        test_case.change();
        EXPECT_EQ(watch.changed(), test_case.seen) << test_case.name;
        EXPECT_FALSE(watch.changed()) << test_case.name << ": asked again";
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
