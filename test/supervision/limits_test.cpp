#include "supervision/limits.hpp"

#include "platform/log/log_capture.hpp"
#include "platform/log/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace {

constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();

struct Warning {
    std::string text;
    std::uint64_t first;
    std::uint64_t second;
};

// The saturation warnings on the default context, checked piece by piece with their types.
std::vector<Warning> saturation_warnings(const ara::log::Log_capture& capture)
{
    std::vector<Warning> warnings;
    for (const ara::log::Log_record& record : capture.records(ara::log::default_context_id())) {
        EXPECT_EQ(record.level, ara::log::LogLevel::kWarn);
        EXPECT_EQ(record.pieces.size(), 4U) << record.text();
        if (record.pieces.size() != 4U) {
            continue;
        }
        warnings.push_back(Warning{std::get<std::string>(record.pieces[0]) + " _ " +
                                       std::get<std::string>(record.pieces[2]) + " _",
                                   std::get<std::uint64_t>(record.pieces[1]),
                                   std::get<std::uint64_t>(record.pieces[3])});
    }
    return warnings;
}

MATCHER_P3(IsWarning, text, first, second, "")
{
    return arg.text == text && arg.first == first && arg.second == second;
}

const char* const sum_text = "Max limit exceedance with values: _ and _";
const char* const product_text = "Max limit exceedance with value: _ and factor _";

TEST(Limits, DefaultIsZero)
{
    const Limits limits;
    EXPECT_EQ(limits.soft_limit, 0U);
    EXPECT_EQ(limits.hard_limit, 0U);
}

struct Sum_case {
    Limits left;
    Limits right;
    Limits expected;
    std::vector<Warning> warnings;
};

class Limits_sum : public ::testing::TestWithParam<Sum_case> {};

TEST_P(Limits_sum, PlusSaturatesAndLeavesOperandsUnchanged)
{
    const Sum_case& test_case = GetParam();
    ara::log::Log_capture capture;
    const Limits left = test_case.left;
    const Limits right = test_case.right;

    const Limits sum = left + right;

    EXPECT_EQ(sum, test_case.expected);
    EXPECT_EQ(left, test_case.left);
    EXPECT_EQ(right, test_case.right);
    const std::vector<Warning> warnings = saturation_warnings(capture);
    ASSERT_EQ(warnings.size(), test_case.warnings.size());
    for (std::size_t index = 0; index < warnings.size(); ++index) {
        EXPECT_THAT(warnings[index], IsWarning(std::string(sum_text), test_case.warnings[index].first,
                                               test_case.warnings[index].second));
    }
}

TEST_P(Limits_sum, PlusAssignGivesTheSameResultAndReturnsItself)
{
    const Sum_case& test_case = GetParam();
    ara::log::Log_capture capture;
    Limits target = test_case.left;

    Limits& returned = (target += test_case.right);

    EXPECT_EQ(&returned, &target);
    EXPECT_EQ(target, test_case.expected);
    EXPECT_EQ(saturation_warnings(capture).size(), test_case.warnings.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Limits_sum,
    ::testing::Values(Sum_case{{3, 4}, {10, 20}, {13, 24}, {}},
                      Sum_case{{max, 5}, {1, 1}, {max, 6}, {{"", max, 1}}},
                      Sum_case{{max, 0}, {0, 0}, {max, 0}, {}},
                      Sum_case{{max - 1, 0}, {1, max}, {max, max}, {}},
                      Sum_case{{5, max}, {2, 1}, {7, max}, {{"", max, 1}}},
                      Sum_case{{max, max}, {1, 1}, {max, max}, {{"", max, 1}, {"", max, 1}}},
                      Sum_case{{2, max - 2}, {max, 3}, {max, max}, {{"", 2, max}, {"", max - 2, 3}}}));

struct Product_case {
    Limits value;
    std::uint64_t factor;
    Limits expected;
    std::vector<Warning> warnings;
};

class Limits_product : public ::testing::TestWithParam<Product_case> {};

TEST_P(Limits_product, TimesSaturatesAndLeavesOperandUnchanged)
{
    const Product_case& test_case = GetParam();
    ara::log::Log_capture capture;
    const Limits value = test_case.value;

    const Limits product = value * test_case.factor;

    EXPECT_EQ(product, test_case.expected);
    EXPECT_EQ(value, test_case.value);
    const std::vector<Warning> warnings = saturation_warnings(capture);
    ASSERT_EQ(warnings.size(), test_case.warnings.size());
    for (std::size_t index = 0; index < warnings.size(); ++index) {
        EXPECT_THAT(warnings[index], IsWarning(std::string(product_text), test_case.warnings[index].first,
                                               test_case.warnings[index].second));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Limits_product,
    ::testing::Values(Product_case{{0, 7}, max, {0, max}, {{"", 7, max}}},
                      Product_case{{std::uint64_t{1} << 63, 1}, 2, {max, 2}, {{"", std::uint64_t{1} << 63, 2}}},
                      Product_case{{10, 20}, 0, {0, 0}, {}},
                      Product_case{{max, 20}, 1, {max, 20}, {}},
                      Product_case{{10, 20}, 3, {30, 60}, {}},
                      Product_case{{0, 0}, max, {0, 0}, {}},
                      // Exactly the largest value is no overflow.
                      Product_case{{max / 3, max / 5}, 3, {max, max / 5 * 3}, {}},
                      Product_case{{max / 3 + 1, 2}, 3, {max, 6}, {{"", max / 3 + 1, 3}}},
                      // (2^32 + 1)^2 wraps to 2^33 + 1, a plausible-looking product that must still count as overflow.
                      Product_case{{(std::uint64_t{1} << 32) + 1, 1},
                                   (std::uint64_t{1} << 32) + 1,
                                   {max, (std::uint64_t{1} << 32) + 1},
                                   {{"", (std::uint64_t{1} << 32) + 1, (std::uint64_t{1} << 32) + 1}}}));

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
