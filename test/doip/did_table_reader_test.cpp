#include "doip/did_table.hpp"
#include "doip/did_table_reader.hpp"
#include "test/config/temp_directory.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using flashtally::doip::Did_table_reader;

constexpr const char* flash_tally = "quon::services::diag::d_17f0::DataIdentifier_FlashTally";
constexpr const char* budget = "quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance";

TEST(Did_table_reader, reads_dids_as_hex_text_or_number_with_instance_1_by_default)
{
    flashtally::test::Temp_directory directory;
    const auto path = directory.write_file(
        "table.json", std::string(R"({"dids": [{"did": "0x17F0", "service": ")") + flash_tally +
                          R"(", "instance": "7"}, {"did": 6130, "service": ")" + budget + R"("}]})");
    const auto table = Did_table_reader().read(path);
    ASSERT_EQ(table.size(), 2U);
    EXPECT_EQ(table[0].did, 0x17F0);
    EXPECT_EQ(table[0].service_id, flash_tally);
    EXPECT_EQ(table[0].instance_id, "7");
    EXPECT_EQ(table[1].did, 0x17F2);
    EXPECT_EQ(table[1].instance_id, "1");
}

TEST(Did_table_reader, shipped_table_is_the_default_table)
{
    const auto shipped = Did_table_reader().read(FLASHTALLY_SOURCE_DIR "/deploy/flashtally_doip.json");
    const auto expected = flashtally::doip::default_did_table("1");
    ASSERT_EQ(shipped.size(), expected.size());
    for (std::size_t i = 0; i < shipped.size(); ++i) {
        EXPECT_EQ(shipped[i].did, expected[i].did);
        EXPECT_EQ(shipped[i].service_id, expected[i].service_id);
        EXPECT_EQ(shipped[i].instance_id, expected[i].instance_id);
    }
}

struct Bad_case {
    const char* name;
    std::string content;
    const char* message_part;
};

class Bad_tables : public ::testing::TestWithParam<Bad_case> {};

TEST_P(Bad_tables, are_refused_with_the_file_and_the_fault)
{
    flashtally::test::Temp_directory directory;
    const auto path = directory.write_file("table.json", GetParam().content);
    try {
        Did_table_reader().read(path);
        FAIL() << "accepted";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().message_part), std::string::npos) << message;
    }
}

const std::string budget_service = std::string(R"(", "service": ")") + budget + R"("})";

INSTANTIATE_TEST_SUITE_P(
    Tables, Bad_tables,
    ::testing::Values(Bad_case{"not_json", "{\"dids\": [", "not valid JSON"},
                      Bad_case{"no_dids", "{}", "\"dids\" array"},
                      Bad_case{"did_missing", R"({"dids": [{"service": "x"}]})", "needs \"did\""},
                      Bad_case{"did_too_large", R"({"dids": [{"did": "0x10000)" + budget_service + "]}", "0xFFFF"},
                      Bad_case{"did_not_a_number", R"({"dids": [{"did": "17F0)" + budget_service + "]}", "0xFFFF"},
                      Bad_case{"did_negative", std::string(R"({"dids": [{"did": -1, "service": ")") + budget + "\"}]}",
                               "0xFFFF"},
                      Bad_case{"service_missing", R"({"dids": [{"did": 1}]})", "needs \"service\""},
                      Bad_case{"unknown_service", R"({"dids": [{"did": 1, "service": "a::b"}]})",
                               "does not know the answer of service \"a::b\""},
                      Bad_case{"empty_instance",
                               std::string(R"({"dids": [{"did": 1, "instance": "", "service": ")") + budget + "\"}]}",
                               "\"instance\" needs a non-empty text"},
                      Bad_case{"did_twice",
                               R"({"dids": [{"did": "0x17F2)" + budget_service + R"(, {"did": "6130)" +
                                   budget_service + "]}",
                               "DID 0x17F2 appears twice"}),
    [](const ::testing::TestParamInfo<Bad_case>& info) { return std::string(info.param.name); });

struct Unusable_file {
    const char* path;
    const char* reason;
};

// A missing file, and a device that would be read without end, are refused at once with the reason.
TEST(Did_table_reader, names_an_unusable_file_and_why)
{
    for (const Unusable_file file : {Unusable_file{"/nonexistent/flashtally_doip.json", "No such file or directory"},
                                     Unusable_file{"/dev/zero", "not a regular file"}}) {
        try {
            Did_table_reader().read(file.path);
            ADD_FAILURE() << "read " << file.path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), std::string("cannot read the DID table ") + file.path + ": " + file.reason);
        }
    }
}

}  // namespace
