#include "diag/application_scid_converter.hpp"

#include "config/file_reader.hpp"
#include "test/config/json_error_text.hpp"
#include "test/config/temp_directory.hpp"

#include "platform/log/log_capture.hpp"

#include <gtest/gtest.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <limits>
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
using test::json_error_text;
using test::key_access_text;
using test::missing_key_text;
using test::not_a_string_text;
using test::Temp_directory;

constexpr std::uint64_t largest_scid = std::numeric_limits<std::uint64_t>::max();

struct Expected_message {
    LogLevel level;
    std::vector<Log_piece> pieces;
};

Expected_message file_warning(const std::string& exception_text)
{
    return {LogLevel::kWarn,
            {std::string("Exception:"), exception_text, std::string("caught while reading scid mapping")}};
}

Expected_message entry_warning(const std::string& exception_text)
{
    return {LogLevel::kWarn,
            {std::string("Exception:"), exception_text, std::string("caught while reading mapping entry")}};
}

Expected_message mapping_header()
{
    return {LogLevel::kDebug, {std::string("SCID mapping of applications loaded, content:")}};
}

Expected_message mapping_line(const std::string& name, std::uint64_t scid)
{
    return {LogLevel::kDebug, {std::string("Application ID:"), name, std::string("SCID:"), scid}};
}

Expected_message lookup_warning(const std::string& name)
{
    return {LogLevel::kWarn,
            {std::string("SCID mapping for"), name, std::string("not found, returning default value (0)")}};
}

std::string not_an_unsigned_text(const json& value)
{
    return json_error_text([&value] { (void)value.get<std::uint64_t>(); });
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

// One lookup after construction: a mapped name answers its SCID silently, any other name 0 with a warning.
boost::optional<std::uint64_t> mapped(std::uint64_t scid) { return scid; }

struct Lookup {
    std::string name;
    boost::optional<std::uint64_t> mapped;
};

// The file reader's texts name the path, which only the test run knows.
enum class Reader_failure { none, does_not_exist, invalid_json };

struct Mapping_case {
    std::string name;
    boost::optional<std::string> content;  // none: no file at the path
    std::vector<Expected_message> construction_messages;
    std::vector<Lookup> lookups;
    Reader_failure reader_failure = Reader_failure::none;
};

std::ostream& operator<<(std::ostream& stream, const Mapping_case& mapping_case) { return stream << mapping_case.name; }

std::string mappings(const std::string& entries) { return R"({"mappings": [)" + entries + "]}"; }

std::string entry(const std::string& name, const std::string& scid)
{
    return R"({"app_name": ")" + name + R"(", "scid": )" + scid + "}";
}

std::vector<Mapping_case> mapping_cases()
{
    return {
        {"SeveralApplicationsLoggedInNameOrder",
         mappings(entry("telematics", "4099") + "," + entry("navigation", "4097") + "," +
                  entry("infotainment", "4098")),
         {mapping_header(), mapping_line("infotainment", 4098), mapping_line("navigation", 4097),
          mapping_line("telematics", 4099)},
         {{"navigation", mapped(4097)},
          {"infotainment", mapped(4098)},
          {"telematics", mapped(4099)},
          {"voice_assistant", boost::none}}},
        {"EmptyMappings", mappings(""), {mapping_header()}, {{"navigation", boost::none}, {"", boost::none}}},
        {"OtherKeysIgnored",
         std::string(R"({"version": 2, "mappings": [{"comment": "head unit", "app_name": "navigation", "scid": 7, )"
                     R"("x": null}]})"),
         {mapping_header(), mapping_line("navigation", 7)},
         {{"navigation", mapped(7)}, {"comment", boost::none}}},
        {"EntryWithoutScidThenGoodEntry",
         mappings(R"({"app_name": "navigation"},)" + entry("telematics", "3")),
         {entry_warning(missing_key_text("scid")), mapping_header(), mapping_line("telematics", 3)},
         {{"telematics", mapped(3)}, {"navigation", boost::none}}},
        {"EntryWithoutAppName",
         mappings(R"({"scid": 9},)" + entry("telematics", "3")),
         {entry_warning(missing_key_text("app_name")), mapping_header(), mapping_line("telematics", 3)},
         {{"telematics", mapped(3)}}},
        {"ScidAsStringAndAppNameAsNumber",
         mappings(R"({"app_name": "navigation", "scid": "4097"}, {"app_name": 12, "scid": 5},)" +
                  entry("telematics", "3")),
         {entry_warning(not_an_unsigned_text(json("4097"))), entry_warning(not_a_string_text(json(12))),
          mapping_header(), mapping_line("telematics", 3)},
         {{"navigation", boost::none}, {"12", boost::none}, {"telematics", mapped(3)}}},
        {"EntriesThatAreNoObjects",
         mappings(R"("navigation", 5, null, [1],)" + entry("telematics", "3")),
         {entry_warning(key_access_text(json("navigation"))), entry_warning(key_access_text(json(5))),
          entry_warning(key_access_text(json(nullptr))), entry_warning(key_access_text(json::array({1}))),
          mapping_header(), mapping_line("telematics", 3)},
         {{"telematics", mapped(3)}}},
        {"NameListedTwiceKeepsTheFirstScid",
         mappings(entry("navigation", "1") + "," + entry("navigation", "2")),
         {mapping_header(), mapping_line("navigation", 1)},
         {{"navigation", mapped(1)}}},
        {"BadEntryDoesNotBlockTheNameForALaterGoodOne",
         mappings(R"({"app_name": "navigation", "scid": false},)" + entry("navigation", "2")),
         {entry_warning(not_an_unsigned_text(json(false))), mapping_header(), mapping_line("navigation", 2)},
         {{"navigation", mapped(2)}}},
        {"NamesDifferingInCaseAreDifferent",
         mappings(entry("navigation", "1") + "," + entry("Navigation", "2")),
         {mapping_header(), mapping_line("Navigation", 2), mapping_line("navigation", 1)},
         {{"navigation", mapped(1)},
          {"Navigation", mapped(2)},
          {"NAVIGATION", boost::none},
          {"navigation ", boost::none}}},
        {"ScidZeroIsAMapping",
         mappings(entry("map_updater", "0")),
         {mapping_header(), mapping_line("map_updater", 0)},
         {{"map_updater", mapped(0)}}},
        {"ScidConversions",
         mappings(entry("negative", "-1") + "," + entry("largest", "18446744073709551615") + "," +
                  entry("fraction", "3.9") + "," + entry("small_fraction", "0.5") + "," +
                  entry("huge_float", "1e300") + "," + entry("negative_fraction", "-2.5") + "," +
                  entry("exponent", "4.2e3")),
         {mapping_header(), mapping_line("exponent", 4200), mapping_line("fraction", 3),
          mapping_line("huge_float", largest_scid), mapping_line("largest", largest_scid),
          mapping_line("negative", largest_scid), mapping_line("negative_fraction", 0),
          mapping_line("small_fraction", 0)},
         {{"negative", mapped(largest_scid)},
          {"fraction", mapped(3)},
          {"huge_float", mapped(largest_scid)},
          {"negative_fraction", mapped(0)}}},
        {"ScidThatIsNoNumber",
         mappings(R"({"app_name": "a", "scid": true}, {"app_name": "b", "scid": null}, )"
                  R"({"app_name": "c", "scid": [1]})"),
         {entry_warning(not_an_unsigned_text(json(true))), entry_warning(not_an_unsigned_text(json(nullptr))),
          entry_warning(not_an_unsigned_text(json::array({1}))), mapping_header()},
         {{"a", boost::none}}},
        {"MappingsAsObjectWalkedInKeyOrder",
         std::string(R"({"mappings": {"second": {"app_name": "navigation", "scid": 2}, )"
                     R"("first": {"app_name": "navigation", "scid": 1}}})"),
         {mapping_header(), mapping_line("navigation", 1)},
         {{"navigation", mapped(1)}}},
        {"MappingsNull", std::string(R"({"mappings": null})"), {mapping_header()}, {{"navigation", boost::none}}},
        {"MappingsSingleEntryObjectIsWalkedByItsValues",
         std::string(R"({"mappings": {"app_name": "navigation", "scid": 1}})"),
         {entry_warning(key_access_text(json("navigation"))), entry_warning(key_access_text(json(1))),
          mapping_header()},
         {{"navigation", boost::none}}},
        {"MappingsSingleNumber",
         std::string(R"({"mappings": 5})"),
         {entry_warning(key_access_text(json(5))), mapping_header()},
         {}},
        {"MissingFile", boost::none, {}, {{"navigation", boost::none}, {"telematics", boost::none}},
         Reader_failure::does_not_exist},
        {"EmptyFile", std::string(""), {}, {{"navigation", boost::none}}, Reader_failure::invalid_json},
        {"NotJson", std::string("navigation=4097"), {}, {{"navigation", boost::none}}, Reader_failure::invalid_json},
        {"JsonWithComment", std::string("{\"mappings\": [] // none yet\n}"), {}, {}, Reader_failure::invalid_json},
        {"NoMappingsKey", std::string(R"({"mapping": [{"app_name": "navigation", "scid": 1}]})"),
         {file_warning(missing_key_text("mappings"))}, {{"navigation", boost::none}}},
        {"TopLevelArray", std::string(R"([{"app_name": "navigation", "scid": 1}])"),
         {file_warning(key_access_text(json::array()))}, {{"navigation", boost::none}}},
    };
}

class Application_scid_converter_test : public ::testing::TestWithParam<Mapping_case> {
protected:
    Temp_directory directory;
    Log_capture capture;
};

TEST_P(Application_scid_converter_test, LoadsWhatIsUsableAndAnswersEveryLookup)
{
    const Mapping_case& mapping_case = GetParam();
    const std::string path = mapping_case.content ? directory.write_file("scid_mapping.json", *mapping_case.content)
                                                  : directory.path_of("scid_mapping.json");
    std::vector<Expected_message> construction_messages = mapping_case.construction_messages;
    if (mapping_case.reader_failure == Reader_failure::does_not_exist) {
        construction_messages = {file_warning("Json configuration file: " + path + " does not exist")};
    } else if (mapping_case.reader_failure == Reader_failure::invalid_json) {
        construction_messages = {file_warning("Invalid json configuration file: " + path)};
    }

    const Application_scid_converter converter(path, std::make_unique<File_reader>());

    expect_messages(capture.records(), construction_messages);
    for (const Lookup& lookup : mapping_case.lookups) {
        capture.clear();
        EXPECT_EQ(converter.get_scid(lookup.name), lookup.mapped.value_or(0U)) << lookup.name;
        if (lookup.mapped) {
            expect_messages(capture.records(), {});
        } else {
            expect_messages(capture.records(), {lookup_warning(lookup.name)});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Application_scid_converter_test, ::testing::ValuesIn(mapping_cases()),
                         [](const ::testing::TestParamInfo<Mapping_case>& info) { return info.param.name; });

TEST(Application_scid_converter_file_test, UnreadableFileLeavesTheMappingEmptyWithOneWarning)
{
    // A directory cannot be read as a file, also not by root.
    const Temp_directory directory;
    const std::string path = directory.make_directory("scid_mapping.json");
    Log_capture capture;

    const Application_scid_converter converter(path, std::make_unique<File_reader>());

    expect_messages(capture.records(), {file_warning("Json configuration file: " + path + " does not exist")});
    capture.clear();
    EXPECT_EQ(converter.get_scid("navigation"), 0U);
    EXPECT_EQ(converter.get_scid("navigation"), 0U);
    expect_messages(capture.records(), {lookup_warning("navigation"), lookup_warning("navigation")});
}

// Stands in for the file reader only to see how the converter uses it.
class Scripted_file_reader : public File_reader_if {
public:
    Scripted_file_reader(std::vector<std::string>& requested_paths, bool& destroyed, bool throw_foreign)
        : requested_paths(requested_paths), destroyed(destroyed), throw_foreign(throw_foreign)
    {
    }
    ~Scripted_file_reader() override { destroyed = true; }

    std::string get_content(const std::string& path) const override
    {
        requested_paths.push_back(path);
        if (throw_foreign) {
            throw 42;
        }
        return R"({"mappings": [{"app_name": "navigation", "scid": 4097}]})";
    }

private:
    std::vector<std::string>& requested_paths;
    bool& destroyed;
    bool throw_foreign;
};

TEST(Application_scid_converter_reader_test, ReadsTheGivenPathOnceAndReleasesTheReader)
{
    std::vector<std::string> requested_paths;
    bool destroyed = false;

    const Application_scid_converter converter(
        "/some/dir/scid_mapping.json", std::make_unique<Scripted_file_reader>(requested_paths, destroyed, false));

    EXPECT_EQ(requested_paths, std::vector<std::string>{"/some/dir/scid_mapping.json"});
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(converter.get_scid("navigation"), 4097U);
}

TEST(Application_scid_converter_reader_test, ExceptionOfAnotherKindLeavesTheConstructor)
{
    std::vector<std::string> requested_paths;
    bool destroyed = false;
    Log_capture capture;

    EXPECT_THROW(Application_scid_converter("/some/dir/scid_mapping.json",
                                            std::make_unique<Scripted_file_reader>(requested_paths, destroyed, true)),
                 int);
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace diagnostics
}  // namespace flashtally
