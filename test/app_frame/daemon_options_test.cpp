#include "app/daemon_options.hpp"

#include "platform/log/log_capture.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace {

struct Options_case {
    std::vector<const char*> arguments;
    Daemon_action action;
};

void PrintTo(const Options_case& test_case, std::ostream* out)
{
    *out << "flashtally";
    for (const char* argument : test_case.arguments) {
        *out << ' ' << argument;
    }
}

class Daemon_options : public ::testing::TestWithParam<Options_case> {};

TEST_P(Daemon_options, ChooseWhatTheDaemonDoes)
{
    std::vector<const char*> argv{"flashtally"};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    argv.push_back(nullptr);

    EXPECT_EQ(daemon_action(static_cast<int>(argv.size()) - 1, argv.data()), GetParam().action);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Daemon_options,
    ::testing::Values(Options_case{{}, Daemon_action::kRun}, Options_case{{"--help"}, Daemon_action::kHelp},
                      Options_case{{"--version"}, Daemon_action::kVersion},
                      Options_case{{"--check-config"}, Daemon_action::kCheckConfig},
                      // Anything else is ignored, as the daemon always ignored its arguments.
                      Options_case{{"--verbose", "run"}, Daemon_action::kRun},
                      Options_case{{"-h"}, Daemon_action::kRun}, Options_case{{"--help=yes"}, Daemon_action::kRun},
                      Options_case{{"extra", "--check-config"}, Daemon_action::kCheckConfig},
                      Options_case{{"--check-config", "--version"}, Daemon_action::kVersion},
                      Options_case{{"--version", "--help"}, Daemon_action::kHelp}));

TEST(Daemon_usage, NamesEveryOptionAndTheFilesItReads)
{
    std::ostringstream usage;
    print_daemon_usage(usage);

    for (const char* part : {"--check-config", "--help", "--version", FLASHTALLY_CONFIG_DIR, "flashtally.json",
                             "scid_mapping.json", "flashtally_com.json", "Any other argument is named in one warning"}) {
        EXPECT_NE(usage.str().find(part), std::string::npos) << part;
    }
}

TEST(Daemon_arguments, EveryArgumentButTheThreeOptionsIsUnknownInItsOrder)
{
    const std::vector<const char*> argv{"flashtally", "--chek-config", "--help", "run", "--version=1", nullptr};
    EXPECT_EQ(unknown_arguments(5, argv.data()), (std::vector<std::string>{"--chek-config", "run", "--version=1"}));
    const std::vector<const char*> known{"flashtally", "--check-config", "--version", nullptr};
    EXPECT_TRUE(unknown_arguments(3, known.data()).empty());
}

TEST(Daemon_arguments, OneWarnNamesEachUnknownArgumentAndTheOptionAMistypedOneMeant)
{
    ara::log::Log_capture capture;
    warn_about_unknown_arguments({});
    EXPECT_TRUE(capture.records().empty());

    warn_about_unknown_arguments({"--chek-config", "extra", "--versoin", "bad\x1b[1mname"});
    const std::vector<ara::log::Log_record> records = capture.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, ara::log::LogLevel::kWarn);
    EXPECT_EQ(records[0].context_id, ara::log::default_context_id());
    ASSERT_EQ(records[0].pieces.size(), 3U);
    EXPECT_EQ(records[0].text(),
              "Unknown command-line arguments ignored: \"--chek-config\" (did you mean --check-config?), \"extra\", "
              "\"--versoin\" (did you mean --version?), \"bad\\x1B[1mname\" - the daemon starts as without them; it "
              "knows --check-config, --help and --version");
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
