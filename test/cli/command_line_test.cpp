#include "cli/command_line.hpp"

#include "build_info/build_info.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace {

using flashtally::cli::parse_signed;
using flashtally::cli::parse_unsigned;
using flashtally::cli::Usage_error;

TEST(Command_line, VersionLineNamesTheProgramAndTheProjectVersion)
{
    std::ostringstream out;
    flashtally::cli::print_version(out, "flashtally-diag");
    EXPECT_EQ(out.str(), std::string("flashtally-diag (flashtally) ") + flashtally::build_info::version + "\n");
}

TEST(Command_line, UsageErrorIsOneLineAndAPointerToHelp)
{
    std::ostringstream err;
    flashtally::cli::print_usage_error(err, "flashtally-budget", "unknown command frob");
    EXPECT_EQ(err.str(),
              "flashtally-budget: unknown command frob\nTry 'flashtally-budget --help' for more information.\n");
}

TEST(Command_line, BuildTimeIsAfterTheProjectStarted)
{
    // 2026-01-01T00:00:00Z: no build of this code is older.
    EXPECT_GT(flashtally::build_info::build_time, 1767225600);
}

struct Unsigned_case {
    std::string text;
    std::uint64_t largest;
    bool accepted;
    std::uint64_t value;
};

class Unsigned_option : public ::testing::TestWithParam<Unsigned_case> {};

TEST_P(Unsigned_option, AcceptsWholeDecimalNumbersUpToTheLargest)
{
    const auto& row = GetParam();
    if (row.accepted) {
        EXPECT_EQ(parse_unsigned("--reads", row.text, row.largest), row.value);
    } else {
        EXPECT_THROW(parse_unsigned("--reads", row.text, row.largest), Usage_error);
    }
}

constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(Table, Unsigned_option,
                         ::testing::Values(Unsigned_case{"0", 10, true, 0}, Unsigned_case{"10", 10, true, 10},
                                           Unsigned_case{"11", 10, false, 0}, Unsigned_case{"007", 10, true, 7},
                                           Unsigned_case{"18446744073709551615", u64_max, true, u64_max},
                                           Unsigned_case{"18446744073709551616", u64_max, false, 0},
                                           Unsigned_case{"99999999999999999999999", u64_max, false, 0},
                                           Unsigned_case{"", 10, false, 0}, Unsigned_case{"-1", 10, false, 0},
                                           Unsigned_case{"+1", 10, false, 0}, Unsigned_case{" 1", 10, false, 0},
                                           Unsigned_case{"1x", 10, false, 0}, Unsigned_case{"0x1", 10, false, 0}));

TEST(Command_line, UnsignedErrorNamesTheOptionAndTheText)
{
    try {
        parse_unsigned("--clients", "many", 1024);
        FAIL() << "no Usage_error";
    } catch (const Usage_error& error) {
        EXPECT_STREQ(error.what(), "--clients needs a whole number >= 0, not 'many'");
    }
    try {
        parse_unsigned("--clients", "2000", 1024);
        FAIL() << "no Usage_error";
    } catch (const Usage_error& error) {
        EXPECT_STREQ(error.what(), "--clients needs a number up to 1024, not '2000'");
    }
}

struct Signed_case {
    std::string text;
    bool accepted;
    std::int64_t value;
};

class Signed_option : public ::testing::TestWithParam<Signed_case> {};

TEST_P(Signed_option, AcceptsTheWholeSigned64BitRange)
{
    const auto& row = GetParam();
    if (row.accepted) {
        EXPECT_EQ(parse_signed("--first-use", row.text), row.value);
    } else {
        EXPECT_THROW(parse_signed("--first-use", row.text), Usage_error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Signed_option,
    ::testing::Values(Signed_case{"0", true, 0}, Signed_case{"-5", true, -5}, Signed_case{"1700000000", true, 1700000000},
                      Signed_case{"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
                      Signed_case{"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
                      Signed_case{"9223372036854775808", false, 0}, Signed_case{"-9223372036854775809", false, 0},
                      Signed_case{"-", false, 0}, Signed_case{"", false, 0}, Signed_case{"--1", false, 0},
                      Signed_case{"+1", false, 0}, Signed_case{"1.5", false, 0}));

TEST(Command_line, PrintableEscapesControlCharactersAndBackslashes)
{
    EXPECT_EQ(flashtally::cli::printable("nav\x1b[2J\\x\x7f"), "nav\\x1B[2J\\x5Cx\\x7F");
    EXPECT_EQ(flashtally::cli::printable("map_updater \xc3\xa4"), "map_updater \xc3\xa4") << "UTF-8 stays";
}

TEST(Command_line, NamedFileMustBeReadable)
{
    EXPECT_NO_THROW(flashtally::cli::require_readable_file("--manifest", FLASHTALLY_SOURCE_DIR "/README.md"));
    try {
        flashtally::cli::require_readable_file("--manifest", "/nonexistent/flashtally_com.json");
        FAIL() << "no Usage_error";
    } catch (const Usage_error& error) {
        EXPECT_STREQ(error.what(), "--manifest /nonexistent/flashtally_com.json: No such file or directory");
    }
    try {
        flashtally::cli::require_readable_file("--scid-map", "/dev/zero");
        FAIL() << "no Usage_error";
    } catch (const Usage_error& error) {
        EXPECT_STREQ(error.what(), "--scid-map /dev/zero: not a regular file");
    }
}

}  // namespace
