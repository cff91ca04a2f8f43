// The command-line conventions every tool keeps: --version, one-line usage errors with a pointer to --help, and
// a named manifest that must exist.
#include "build_info/build_info.hpp"
#include "test/diag_e2e/child_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using flashtally::testing::Child_process;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

struct Tool {
    const char* name;
    const char* binary;
    // Arguments that would start real work, with a manifest that is not there.
    std::vector<std::string> missing_manifest;
};

struct Tool_run {
    int status;
    std::string out;
    std::string err;
};

Tool_run run(const Tool& tool, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), tool.binary);
    Child_process process(arguments);
    const int status = process.wait(20s);
    return Tool_run{status, process.out(), process.err()};
}

std::string usage_error_pattern(const std::string& name)
{
    return name + ": [^\n]+\nTry '" + name + " --help' for more information\\.\n";
}

class Tool_command_line : public ::testing::TestWithParam<Tool> {};

TEST_P(Tool_command_line, version_names_the_program_and_the_version)
{
    const Tool_run version = run(GetParam(), {"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, std::string(GetParam().name) + " (flashtally) " + flashtally::build_info::version + "\n");
    EXPECT_EQ(version.err, "");
}

TEST_P(Tool_command_line, usage_errors_are_one_line_and_a_pointer_to_help)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--frobnicate"}, {"--sd-port", "x"}, {"--timeout-ms"}}) {
        const Tool_run refused = run(GetParam(), arguments);
        EXPECT_EQ(refused.status, 1) << arguments[0];
        EXPECT_THAT(refused.err, MatchesRegex(usage_error_pattern(GetParam().name))) << arguments[0];
        EXPECT_EQ(refused.out, "") << arguments[0];
    }
}

class Tool_with_manifest : public ::testing::TestWithParam<Tool> {};

TEST_P(Tool_with_manifest, a_named_manifest_that_is_missing_is_refused)
{
    const Tool_run refused = run(GetParam(), GetParam().missing_manifest);
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, MatchesRegex(usage_error_pattern(GetParam().name)));
    EXPECT_THAT(refused.err, ::testing::HasSubstr("--manifest /nonexistent/flashtally_com.json: No such file"));
}

std::string test_name(const ::testing::TestParamInfo<Tool>& info)
{
    std::string name = info.param.name;
    for (char& character : name) {
        character = character == '-' ? '_' : character;
    }
    return name;
}

const Tool diag_tool{"flashtally-diag", FLASHTALLY_DIAG_BINARY,
                     {"--manifest", "/nonexistent/flashtally_com.json", "--timeout-ms", "100", "read", "17f0"}};
const Tool pm_sim_tool{
    "flashtally-pm-sim",
    FLASHTALLY_PM_SIM_BINARY,
    {"--instance", "1", "--apps", "/nonexistent/apps.json", "--manifest", "/nonexistent/flashtally_com.json"}};
const Tool budget_tool{"flashtally-budget", FLASHTALLY_BUDGET_BINARY, {}};

INSTANTIATE_TEST_SUITE_P(Tools, Tool_command_line, ::testing::Values(diag_tool, pm_sim_tool, budget_tool), test_name);
const Tool budget_list_tool{"flashtally-budget", FLASHTALLY_BUDGET_BINARY,
                            {"list", "--manifest", "/nonexistent/flashtally_com.json"}};

INSTANTIATE_TEST_SUITE_P(Tools, Tool_with_manifest, ::testing::Values(diag_tool, pm_sim_tool, budget_list_tool),
                         test_name);

}  // namespace
