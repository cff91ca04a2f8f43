#include "config/config_reader.hpp"

#include "config/file_reader.hpp"
#include "test/config/json_error_text.hpp"
#include "test/config/temp_directory.hpp"

#include "platform/log/log_capture.hpp"

#include <gtest/gtest.h>

#include <boost/optional.hpp>
#include <boost/optional/optional_io.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace flashtally {
namespace diagnostics {
namespace {

using ara::log::Log_capture;
using ara::log::Log_piece;
using ara::log::Log_record;
using ara::log::LogLevel;
using nlohmann::json;
using test::key_access_text;
using test::missing_key_text;
using test::not_a_number_text;
using test::not_a_string_text;
using test::Temp_directory;

struct Expected_message {
    LogLevel level;
    std::vector<Log_piece> pieces;
};

Expected_message own_instance_id_warning(const std::string& exception_text)
{
    return {LogLevel::kWarn,
            {std::string("Exception:"), exception_text, std::string("caught while reading parameter"),
             std::string("own_instance_id")}};
}

Expected_message log_period_debug(const std::string& exception_text)
{
    return {LogLevel::kDebug,
            {std::string("Exception:"), exception_text, std::string("caught while reading parameter"),
             std::string("log_period")}};
}

void expect_messages(const std::vector<Log_record>& records, const std::vector<Expected_message>& expected)
{
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(records[index].context_id, ara::log::default_context_id()) << "message " << index;
        EXPECT_EQ(records[index].level, expected[index].level) << "message " << index;
        EXPECT_EQ(records[index].pieces, expected[index].pieces) << "message " << index << ": "
                                                                 << records[index].text();
    }
}

boost::optional<std::int64_t> minutes(std::int64_t count) { return count; }

// As a plain count, which the test output can show.
boost::optional<std::int64_t> count_of(const boost::optional<std::chrono::minutes>& period)
{
    if (!period) {
        return boost::none;
    }
    return static_cast<std::int64_t>(period->count());
}

class Config_reader_fixture {
protected:
    std::unique_ptr<Config_reader> read(const std::string& content)
    {
        path = directory.write_file("flashtally.json", content);
        return std::make_unique<Config_reader>(path, std::make_unique<File_reader>());
    }

    Temp_directory directory;
    std::string path;
    Log_capture capture;
};

// Files that construct; what the reader hands out and what it logged on the way.
struct Readable_case {
    std::string name;
    std::string content;
    std::string pm_instance_id;
    boost::optional<std::string> own_instance_id;
    boost::optional<std::int64_t> log_period;
    std::vector<Expected_message> messages;
};

std::ostream& operator<<(std::ostream& stream, const Readable_case& readable_case)
{
    return stream << readable_case.name;
}

std::vector<Readable_case> readable_cases()
{
    return {
        {"CompleteFile",
         R"({"log_period": 60, "pm_instance_id": "1", "own_instance_id": "2"})",
         "1",
         std::string("2"),
         minutes(60),
         {}},
        {"UnknownMembersAreIgnored",
         R"({"comment": "x", "pm_instance_id": "pm", "nested": {"log_period": 5}, "own_instance_id": "own"})",
         "pm",
         std::string("own"),
         boost::none,
         {log_period_debug(missing_key_text("log_period"))}},
        {"OnlyThePmInstanceId",
         R"({"pm_instance_id": "7"})",
         "7",
         boost::none,
         boost::none,
         {own_instance_id_warning(missing_key_text("own_instance_id")),
          log_period_debug(missing_key_text("log_period"))}},
        {"EmptyOwnInstanceId",
         R"({"pm_instance_id": "1", "own_instance_id": "", "log_period": 15})",
         "1",
         boost::none,
         minutes(15),
         {own_instance_id_warning("Empty own_instance_id in configuration file")}},
        {"NumericOwnInstanceId",
         R"({"pm_instance_id": "1", "own_instance_id": 2, "log_period": 15})",
         "1",
         boost::none,
         minutes(15),
         {own_instance_id_warning(not_a_string_text(json(2)))}},
        {"NullOwnInstanceId",
         R"({"pm_instance_id": "1", "own_instance_id": null, "log_period": 15})",
         "1",
         boost::none,
         minutes(15),
         {own_instance_id_warning(not_a_string_text(json(nullptr)))}},
        {"InstanceIdsAreTakenAsWritten",
         R"({"pm_instance_id": " 0x10 ", "own_instance_id": "Diag\u00e4", "log_period": 1})",
         " 0x10 ",
         std::string("Diag\xC3\xA4"),
         minutes(1),
         {}},
        {"LastOfDuplicateKeysCounts",
         R"({"pm_instance_id": "first", "pm_instance_id": "second", "own_instance_id": "2", "log_period": 3})",
         "second",
         std::string("2"),
         minutes(3),
         {}},
    };
}

class Config_reader_readable_test : public Config_reader_fixture, public ::testing::TestWithParam<Readable_case> {
};

TEST_P(Config_reader_readable_test, HandsOutTheValuesAndLogsEachUnusableOptionalParameter)
{
    const Readable_case& readable_case = GetParam();

    const std::unique_ptr<Config_reader> reader = read(readable_case.content);

    EXPECT_EQ(reader->get_pm_instance_id(), readable_case.pm_instance_id);
    EXPECT_EQ(reader->get_own_instance_id(), readable_case.own_instance_id);
    EXPECT_EQ(count_of(reader->get_log_period()), readable_case.log_period);
    expect_messages(capture.records(), readable_case.messages);
}

INSTANTIATE_TEST_SUITE_P(Files, Config_reader_readable_test, ::testing::ValuesIn(readable_cases()),
                         [](const ::testing::TestParamInfo<Readable_case>& info) { return info.param.name; });

// "log_period" values and their conversion to minutes; an absent result comes with one Debug message.
struct Log_period_case {
    std::string name;
    std::string value;
    boost::optional<std::int64_t> log_period;
    std::string exception_text;
};

std::ostream& operator<<(std::ostream& stream, const Log_period_case& log_period_case)
{
    return stream << log_period_case.name;
}

std::vector<Log_period_case> log_period_cases()
{
    const std::string largest_out_of_range = "Value 9223372036854775807 out of range";
    const std::string smallest_out_of_range = "Value -9223372036854775808 out of range";
    return {
        {"Integer", "60", minutes(60), ""},
        {"Zero", "0", minutes(0), ""},
        {"NegativeInteger", "-5", minutes(-5), ""},
        {"AboveTheMaximumIsNotCheckedHere", "100000", minutes(100000), ""},
        {"FractionTruncated", "2.9", minutes(2), ""},
        {"NegativeFractionTruncatedTowardZero", "-0.5", minutes(0), ""},
        {"NegativeFractionBelowMinusOne", "-7.99", minutes(-7), ""},
        {"Exponent", "1.5e3", minutes(1500), ""},
        {"NegativeZero", "-0.0", minutes(0), ""},
        {"LargestUsableInteger", "9223372036854775806", minutes(9223372036854775806LL), ""},
        {"SmallestUsableInteger", "-9223372036854775807", minutes(-9223372036854775807LL), ""},
        {"LargestUnsignedWrapsToMinusOne", "18446744073709551615", minutes(-1), ""},
        {"UnsignedAboveSignedRangeWrapsNegative", "9223372036854775809", minutes(-9223372036854775807LL), ""},
        {"LargestSignedValue", "9223372036854775807", boost::none, largest_out_of_range},
        {"SmallestSignedValue", "-9223372036854775808", boost::none, smallest_out_of_range},
        {"UnsignedWrappingToTheSmallestValue", "9223372036854775808", boost::none, smallest_out_of_range},
        {"HugeFloatSaturatesHigh", "1e300", boost::none, largest_out_of_range},
        {"FloatJustAboveSignedRangeSaturatesHigh", "9.3e18", boost::none, largest_out_of_range},
        {"HugeNegativeFloatSaturatesLow", "-1e300", boost::none, smallest_out_of_range},
        {"Boolean", "true", boost::none, not_a_number_text(json(true))},
        {"String", "\"30\"", boost::none, not_a_number_text(json("30"))},
        {"Null", "null", boost::none, not_a_number_text(json(nullptr))},
        {"Array", "[30]", boost::none, not_a_number_text(json::array({30}))},
        {"Object", "{\"minutes\": 30}", boost::none, not_a_number_text(json::object({{"minutes", 30}}))},
    };
}

class Config_reader_log_period_test : public Config_reader_fixture,
                                      public ::testing::TestWithParam<Log_period_case> {
};

TEST_P(Config_reader_log_period_test, ConvertsTheNumberOrLogsWhyItIsNotUsed)
{
    const Log_period_case& log_period_case = GetParam();

    const std::unique_ptr<Config_reader> reader =
        read(R"({"pm_instance_id": "1", "own_instance_id": "2", "log_period": )" + log_period_case.value + "}");

    EXPECT_EQ(count_of(reader->get_log_period()), log_period_case.log_period);
    if (log_period_case.log_period) {
        expect_messages(capture.records(), {});
    } else {
        expect_messages(capture.records(), {log_period_debug(log_period_case.exception_text)});
    }
    EXPECT_EQ(reader->get_pm_instance_id(), "1");
    EXPECT_EQ(reader->get_own_instance_id(), std::string("2"));
}

INSTANTIATE_TEST_SUITE_P(Values, Config_reader_log_period_test, ::testing::ValuesIn(log_period_cases()),
                         [](const ::testing::TestParamInfo<Log_period_case>& info) { return info.param.name; });

// Files that end start-up: the exception's text, and no message at all.
struct Unusable_case {
    std::string name;
    boost::optional<std::string> content;  // none: no file at the path
    std::function<std::string(const std::string& path)> exception_text;
};

std::ostream& operator<<(std::ostream& stream, const Unusable_case& unusable_case)
{
    return stream << unusable_case.name;
}

std::function<std::string(const std::string&)> fixed(const std::string& text)
{
    return [text](const std::string&) { return text; };
}

std::vector<Unusable_case> unusable_cases()
{
    const auto does_not_exist = [](const std::string& path) {
        return "Json configuration file: " + path + " does not exist";
    };
    const auto invalid = [](const std::string& path) { return "Invalid json configuration file: " + path; };
    return {
        {"MissingFile", boost::none, does_not_exist},
        {"EmptyFile", std::string(""), invalid},
        {"NotJson", std::string("log_period = 60"), invalid},
        {"JsonWithComment", std::string("{\"pm_instance_id\": \"1\" /* statistics */}"), invalid},
        {"ArrayAtTopLevel", std::string(R"([{"pm_instance_id": "1"}])"), fixed(key_access_text(json::array()))},
        {"StringAtTopLevel", std::string(R"("pm_instance_id")"), fixed(key_access_text(json("pm_instance_id")))},
        {"NullAtTopLevel", std::string("null"), fixed(key_access_text(json(nullptr)))},
        {"PmInstanceIdMissing", std::string(R"({"own_instance_id": "2", "log_period": "bad"})"),
         fixed(missing_key_text("pm_instance_id"))},
        {"PmInstanceIdKeyInOtherCase", std::string(R"({"PM_instance_id": "1"})"),
         fixed(missing_key_text("pm_instance_id"))},
        {"PmInstanceIdNumber", std::string(R"({"pm_instance_id": 1, "own_instance_id": ""})"),
         fixed(not_a_string_text(json(1)))},
        {"PmInstanceIdNull", std::string(R"({"pm_instance_id": null})"), fixed(not_a_string_text(json(nullptr)))},
        {"PmInstanceIdEmpty", std::string(R"({"pm_instance_id": "", "own_instance_id": ""})"),
         fixed("Empty pm_instance_id in configuration file")},
    };
}

class Config_reader_unusable_test : public ::testing::TestWithParam<Unusable_case> {
protected:
    Temp_directory directory;
    Log_capture capture;
};

TEST_P(Config_reader_unusable_test, ThrowsWithTheTextThatEndsStartUpAndLogsNothing)
{
    const Unusable_case& unusable_case = GetParam();
    const std::string path = unusable_case.content ? directory.write_file("flashtally.json", *unusable_case.content)
                                                   : directory.path_of("flashtally.json");

    std::string exception_text;
    try {
        Config_reader reader(path, std::make_unique<File_reader>());
        ADD_FAILURE() << "construction succeeded";
    } catch (const std::exception& e) {
        exception_text = e.what();
    }

    EXPECT_EQ(exception_text, unusable_case.exception_text(path));
    EXPECT_TRUE(capture.records().empty()) << capture.records().front().text();
}

INSTANTIATE_TEST_SUITE_P(Files, Config_reader_unusable_test, ::testing::ValuesIn(unusable_cases()),
                         [](const ::testing::TestParamInfo<Unusable_case>& info) { return info.param.name; });

TEST(Config_reader_test, UnreadableFileEndsStartUpWithTheNotExistingText)
{
    // A directory cannot be read as a file, also not by root.
    const Temp_directory directory;
    const std::string path = directory.make_directory("flashtally.json");

    try {
        Config_reader reader(path, std::make_unique<File_reader>());
        FAIL() << "construction succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Json configuration file: " + path + " does not exist");
    }
}

// Stands in for the file reader only to see how the reader is used; the files themselves are real elsewhere.
class Recording_file_reader : public File_reader_if {
public:
    Recording_file_reader(std::vector<std::string>& requested_paths, bool& destroyed)
        : requested_paths(requested_paths), destroyed(destroyed)
    {
    }
    ~Recording_file_reader() override { destroyed = true; }

    std::string get_content(const std::string& path) const override
    {
        requested_paths.push_back(path);
        return R"({"pm_instance_id": "1", "own_instance_id": "2", "log_period": 10})";
    }

private:
    std::vector<std::string>& requested_paths;
    bool& destroyed;
};

TEST(Config_reader_test, ReadsTheGivenPathOnceAndReleasesTheFileReader)
{
    std::vector<std::string> requested_paths;
    bool destroyed = false;

    const Config_reader reader("/some/dir/flashtally.json",
                               std::make_unique<Recording_file_reader>(requested_paths, destroyed));

    EXPECT_EQ(requested_paths, std::vector<std::string>{"/some/dir/flashtally.json"});
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(count_of(reader.get_log_period()), minutes(10));
    EXPECT_EQ(reader.get_pm_instance_id(), "1");
    EXPECT_EQ(reader.get_own_instance_id(), std::string("2"));
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
