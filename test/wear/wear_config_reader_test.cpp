#include "wear/wear_config_reader.hpp"

#include "config/file_reader.hpp"
#include "test/config/temp_directory.hpp"

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using flashtally::diagnostics::File_reader;
using flashtally::diagnostics::Wear_config;
using flashtally::diagnostics::Wear_config_error;
using flashtally::diagnostics::Wear_config_reader;

class Wear_config_reader_test : public ::testing::Test {
protected:
    boost::optional<Wear_config> read(const std::string& path) const
    {
        return Wear_config_reader(path, std::make_unique<File_reader>()).read();
    }

    boost::optional<Wear_config> read_text(const std::string& content) const
    {
        return read(directory.write_file("flashtally_wear.json", content));
    }

    flashtally::test::Temp_directory directory;
};

TEST_F(Wear_config_reader_test, no_file_means_no_configuration)
{
    EXPECT_FALSE(read(directory.path_of("flashtally_wear.json")));
}

TEST_F(Wear_config_reader_test, an_empty_object_takes_every_default)
{
    const auto config = read_text("{}");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->device, "auto");
    EXPECT_EQ(config->partition, "");
    EXPECT_EQ(config->sysfs_root, "/sys");
    EXPECT_FALSE(config->rated_endurance_kib);
    EXPECT_FALSE(config->offer_did);
    EXPECT_EQ(config->instance, "1");
}

TEST_F(Wear_config_reader_test, takes_every_key_and_leaves_unknown_ones_alone)
{
    const auto config = read_text(R"({"device": "mmcblk0", "partition": "mmcblk0p2", "sysfs_root": "/tmp/sys",
        "rated_endurance_kib": 18446744073709551615, "offer_did": true, "instance": "7", "comment": 1})");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->device, "mmcblk0");
    EXPECT_EQ(config->partition, "mmcblk0p2");
    EXPECT_EQ(config->sysfs_root, "/tmp/sys");
    EXPECT_EQ(config->rated_endurance_kib, boost::make_optional<std::uint64_t>(18446744073709551615ULL));
    EXPECT_TRUE(config->offer_did);
    EXPECT_EQ(config->instance, "7");
}

struct Bad_value_case {
    const char* name;
    const char* content;
    const char* key;
    // What follows "bad value of "<key>": " in the message.
    const char* why;
};

class Bad_values : public Wear_config_reader_test, public ::testing::WithParamInterface<Bad_value_case> {};

TEST_P(Bad_values, are_refused_with_a_message_naming_the_key)
{
    try {
        read_text(GetParam().content);
        FAIL() << "accepted " << GetParam().content;
    } catch (const Wear_config_error& error) {
        EXPECT_EQ(error.key(), GetParam().key);
        EXPECT_EQ(error.reason(), GetParam().why);
        EXPECT_EQ(std::string(error.what()),
                  std::string("flashtally_wear.json: bad value of \"") + GetParam().key + "\": " + GetParam().why);
    }
}

const char* const whole_number = "needs a whole number from 1 to 18446744073709551615";

INSTANTIATE_TEST_SUITE_P(
    Keys, Bad_values,
    ::testing::Values(
        Bad_value_case{"device_number", R"({"device": 5})", "device", "needs a text"},
        Bad_value_case{"device_path", R"({"device": "../mmcblk0"})", "device",
                       R"(needs the name of one entry, without "/", not "../mmcblk0")"},
        Bad_value_case{"device_empty", R"({"device": ""})", "device",
                       R"(needs the name of one entry, without "/", not "")"},
        Bad_value_case{"partition_dot_dot", R"({"partition": ".."})", "partition",
                       R"(needs the name of one entry, without "/", not "..")"},
        Bad_value_case{"relative_root", R"({"sysfs_root": "sys"})", "sysfs_root", "needs an absolute path"},
        Bad_value_case{"zero_endurance", R"({"rated_endurance_kib": 0})", "rated_endurance_kib", whole_number},
        Bad_value_case{"negative_endurance", R"({"rated_endurance_kib": -5})", "rated_endurance_kib", whole_number},
        Bad_value_case{"fractional_endurance", R"({"rated_endurance_kib": 1.5})", "rated_endurance_kib",
                       whole_number},
        Bad_value_case{"endurance_as_text", R"({"rated_endurance_kib": "1000"})", "rated_endurance_kib",
                       whole_number},
        Bad_value_case{"offer_did_as_text", R"({"offer_did": "yes"})", "offer_did", "needs true or false"},
        Bad_value_case{"empty_instance", R"({"instance": ""})", "instance", "needs a non-empty text"},
        Bad_value_case{"numeric_instance", R"({"instance": 1})", "instance", "needs a non-empty text"}),
    [](const ::testing::TestParamInfo<Bad_value_case>& info) { return std::string(info.param.name); });

TEST_F(Wear_config_reader_test, a_document_that_is_no_object_is_refused_as_a_whole)
{
    try {
        read_text(R"(["device"])");
        FAIL() << "accepted an array";
    } catch (const Wear_config_error& error) {
        EXPECT_EQ(error.key(), "");
        EXPECT_STREQ(error.what(), "flashtally_wear.json: needs a JSON object");
    }
}

TEST_F(Wear_config_reader_test, a_file_that_is_there_but_cannot_be_used_is_an_error_not_an_absence)
{
    directory.write_file("broken.json", "{\"device\": ");
    directory.make_directory("folder.json");
    directory.make_symlink("dangling.json", directory.path_of("nowhere.json"));
    for (const char* name : {"broken.json", "folder.json", "dangling.json"}) {
        EXPECT_THROW(read(directory.path_of(name)), Wear_config_error) << name;
    }
}

}  // namespace
