#include "cli/nearest_name.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace flashtally {
namespace cli {
namespace {

const std::vector<std::string> configuration_keys{"log_period", "pm_instance_id", "own_instance_id"};
const std::vector<std::string> manifest_keys{"interface_address", "pool_size", "sd", "port", "ttl_s"};

struct Nearest_case {
    const char* name;
    const std::vector<std::string>* known;
    std::optional<std::string> nearest;
};

TEST(Nearest_name, NamesTheKnownNameAFewEditsAwayAndNothingFurther)
{
    const std::vector<Nearest_case> cases{
        {"logperiod", &configuration_keys, "log_period"},      // one left out
        {"log_periode", &configuration_keys, "log_period"},    // one too many
        {"log_preiod", &configuration_keys, "log_period"},     // two swapped
        {"Log_Period", &configuration_keys, "log_period"},     // letter case
        {"pm_instanse_id", &configuration_keys, "pm_instance_id"},
        {"own_instance", &configuration_keys, "own_instance_id"},  // three left out of fifteen
        {"instance", &configuration_keys, std::nullopt},           // six: too far
        {"log_period", &configuration_keys, std::nullopt},     // known as it is
        {"period", &configuration_keys, std::nullopt},
        {"pool_sise", &manifest_keys, "pool_size"},
        {"interface_adress", &manifest_keys, "interface_address"},
        {"sdd", &manifest_keys, "sd"},                         // short names: one edit
        {"xy", &manifest_keys, std::nullopt},
        {"prot", &manifest_keys, "port"},
        {"", &manifest_keys, std::nullopt},
    };
    for (const Nearest_case& test_case : cases) {
        EXPECT_EQ(nearest_name(test_case.name, *test_case.known), test_case.nearest) << test_case.name;
    }
}

TEST(Nearest_name, TheCloserOfTwoWinsAndTheFirstWinsATie)
{
    EXPECT_EQ(nearest_name("--chek-config", {"--help", "--check-config", "--version"}), "--check-config");
    EXPECT_EQ(nearest_name("ab", {"ax", "ay"}), "ax");
    EXPECT_EQ(nearest_name("abcdefgh", {"abcdefxx", "abcdefgx"}), "abcdefgx");
}

}  // namespace
}  // namespace cli
}  // namespace flashtally
