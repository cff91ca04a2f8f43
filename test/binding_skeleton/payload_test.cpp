#include "binding/skeleton/d_17f0/data_identifier_flashtally.hpp"
#include "binding/skeleton/d_17f2/data_identifier_emmc_budget_exceedance.hpp"
#include "binding/skeleton/string_map_serialization.hpp"
#include "test/binding_skeleton/hex_bytes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

using flashtally::testing::hex_bytes;
using flashtally::testing::hex_text;
using quon::services::diag::d_17f0::DataIdentifier_FlashTally;
using quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance;
using String_map = std::map<std::string, std::string>;

const char* const too_small_record =
    "Violation of [PRS_SOMEIP_00900]: Record length given by sender is too small. This is possibly due to a "
    "mismatch between the data models of sender and receiver.";

struct Map_case {
    const char* name;
    const char* payload;
    String_map expected;
};

class Request_decoding : public ::testing::TestWithParam<Map_case> {};

TEST_P(Request_decoding, decodes_the_map_of_both_methods_of_both_interfaces)
{
    const auto payload = hex_bytes(GetParam().payload);
    EXPECT_EQ(DataIdentifier_FlashTally::Read::deserialize_arguments(payload), GetParam().expected);
    EXPECT_EQ(DataIdentifier_FlashTally::Cancel::deserialize_arguments(payload), GetParam().expected);
    EXPECT_EQ(DataIdentifier_EMMCBudgetExceedance::Read::deserialize_arguments(payload), GetParam().expected);
    EXPECT_EQ(DataIdentifier_EMMCBudgetExceedance::Cancel::deserialize_arguments(payload), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, Request_decoding,
    ::testing::Values(Map_case{"empty", "00 00 00 00", {}},
                      Map_case{"one_entry", "00 00 00 0a 00 00 00 01 61 00 00 00 01 62", {{"a", "b"}}},
                      Map_case{
                          "trailing_bytes_ignored", "00 00 00 0a 00 00 00 01 61 00 00 00 01 62 ff ff ff", {{"a", "b"}}},
                      Map_case{"empty_key_and_value", "00 00 00 08 00 00 00 00 00 00 00 00", {{"", ""}}},
                      Map_case{"first_of_a_duplicate_key_wins",
                               "00 00 00 14 00 00 00 01 6b 00 00 00 01 31 00 00 00 01 6b 00 00 00 01 32",
                               {{"k", "1"}}},
                      Map_case{"two_keys",
                               "00 00 00 14 00 00 00 01 78 00 00 00 02 31 32 00 00 00 01 61 00 00 00 00",
                               {{"x", "12"}, {"a", ""}}}),
    [](const ::testing::TestParamInfo<Map_case>& info) { return std::string(info.param.name); });

struct Failure_case {
    const char* name;
    const char* payload;
    const char* message;
};

class Request_decoding_failure : public ::testing::TestWithParam<Failure_case> {};

TEST_P(Request_decoding_failure, throws_the_wire_error)
{
    const auto payload = hex_bytes(GetParam().payload);
    try {
        DataIdentifier_FlashTally::Read::deserialize_arguments(payload);
        FAIL() << "decoded a malformed request";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, Request_decoding_failure,
    ::testing::Values(
        Failure_case{"no_bytes", "", "Read beyond the end of the data buffer"},
        Failure_case{"three_bytes", "00 00 00", "Read beyond the end of the data buffer"},
        Failure_case{"length_beyond_payload", "00 00 00 0b 00 00 00 01 61 00 00 00 01 62",
                     "Deserialization calculated invalid end position."},
        Failure_case{"entry_past_announced_end", "00 00 00 09 00 00 00 01 61 00 00 00 01 62", too_small_record},
        Failure_case{"value_length_beyond_payload", "00 00 00 0a 00 00 00 01 61 00 00 00 05 62",
                     "Deserialization calculated invalid end position."},
        Failure_case{"huge_key_length", "00 00 00 05 ff ff ff ff 61",
                     "Deserialization calculated invalid end position."},
        Failure_case{"value_missing", "00 00 00 05 00 00 00 01 61", "Read beyond the end of the data buffer"}),
    [](const ::testing::TestParamInfo<Failure_case>& info) { return std::string(info.param.name); });

TEST(String_map_serialization, writes_what_it_reads)
{
    std::vector<std::uint8_t> payload;
    tov::com::cpp_binding::serialize_string_map({{"a", "b"}}, payload);
    EXPECT_EQ(hex_text(payload), "00 00 00 0a 00 00 00 01 61 00 00 00 01 62");
    const String_map map{{"did", "17f0"}, {"", "x"}, {"k", std::string("\0\xff", 2)}};
    payload.clear();
    tov::com::cpp_binding::serialize_string_map(map, payload);
    EXPECT_EQ(tov::com::cpp_binding::deserialize_string_map(payload), map);
}

TEST(Request_encoding, a_client_writes_the_request_that_both_methods_of_both_interfaces_read)
{
    std::vector<std::uint8_t> read_request;
    DataIdentifier_FlashTally::Read::serialize_arguments({{"a", "b"}}, read_request);
    EXPECT_EQ(hex_text(read_request), "00 00 00 0a 00 00 00 01 61 00 00 00 01 62");

    const String_map map{{"a", "b"}, {"did", "17f2"}};
    std::vector<std::uint8_t> cancel_request;
    DataIdentifier_EMMCBudgetExceedance::Cancel::serialize_arguments(map, cancel_request);
    EXPECT_EQ(DataIdentifier_EMMCBudgetExceedance::Cancel::deserialize_arguments(cancel_request), map);
    EXPECT_EQ(DataIdentifier_FlashTally::Read::deserialize_arguments(cancel_request), map);
}

TEST(Flash_tally_read_output, encodes_count_and_entries_with_their_length_fields)
{
    DataIdentifier_FlashTally::Read::Output output;
    std::vector<std::uint8_t> payload;
    DataIdentifier_FlashTally::Read::serialize_output(output, payload);
    EXPECT_EQ(hex_text(payload), "00 00 00 01 00 00 00 00 00");
    EXPECT_TRUE(DataIdentifier_FlashTally::Read::deserialize_output(payload).entries.empty());

    output.entry_count = {1};
    output.entries = hex_bytes("0000000000000005 00000000000003e8 000000000000012c 0000000000000014");
    payload.clear();
    DataIdentifier_FlashTally::Read::serialize_output(output, payload);
    EXPECT_EQ(hex_text(payload), "00 00 00 01 01 00 00 00 20 " + hex_text(output.entries));
    EXPECT_EQ(payload.size(), 41U);

    const auto decoded = DataIdentifier_FlashTally::Read::deserialize_output(payload);
    EXPECT_EQ(decoded.entry_count[0], 1U);
    EXPECT_EQ(decoded.entries, output.entries);
}

TEST(Flash_tally_read_output, decoding_rejects_lying_length_fields)
{
    EXPECT_THROW(DataIdentifier_FlashTally::Read::deserialize_output(hex_bytes("00 00 00 01 01 00 00 00 20 00")),
                 std::out_of_range);
    EXPECT_THROW(DataIdentifier_FlashTally::Read::deserialize_output(hex_bytes("00 00 00 00 00 00 00 00")),
                 std::out_of_range);
    EXPECT_THROW(DataIdentifier_FlashTally::Read::deserialize_output(hex_bytes("00 00 00 01 01")), std::out_of_range);
}

TEST(Budget_read_output, is_one_byte_without_length_field)
{
    for (std::uint8_t flag : {0, 1}) {
        std::vector<std::uint8_t> payload;
        DataIdentifier_EMMCBudgetExceedance::Read::serialize_output({flag}, payload);
        ASSERT_EQ(payload.size(), 1U);
        EXPECT_EQ(payload[0], flag);
        EXPECT_EQ(DataIdentifier_EMMCBudgetExceedance::Read::deserialize_output(payload).budget_exceeded, flag);
    }
    EXPECT_THROW(DataIdentifier_EMMCBudgetExceedance::Read::deserialize_output({}), std::out_of_range);
}

template <typename Error>
void expect_error_payload_layout(const char* text)
{
    const Error error(0x11);
    EXPECT_STREQ(error.what(), text);
    EXPECT_EQ(error.error_code(), 2U);
    auto payload = std::make_shared<std::vector<std::uint8_t>>(hex_bytes("aa"));
    error.serialize_payload(payload);
    EXPECT_EQ(hex_text(*payload), "aa 00 00 00 01 11") << "appends after what is there";
}

TEST(Uds_service_failed, texts_code_and_payload_of_both_interfaces)
{
    expect_error_payload_layout<DataIdentifier_FlashTally::UDSServiceFailed>(
        "DataIdentifier_FlashTally::UDSServiceFailed::2");
    expect_error_payload_layout<DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed>(
        "DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed::2");
}

struct Error_decoding_case {
    const char* name;
    const char* payload;
    int response_code;  // -1: decoding fails
    const char* message;
};

class Uds_service_failed_decoding : public ::testing::TestWithParam<Error_decoding_case> {};

TEST_P(Uds_service_failed_decoding, reads_the_response_code_or_fails)
{
    const auto payload = hex_bytes(GetParam().payload);
    if (GetParam().response_code < 0) {
        try {
            DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed error(payload);
            FAIL() << "decoded response code " << static_cast<int>(error.response_code);
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), GetParam().message);
        }
        return;
    }
    EXPECT_EQ(DataIdentifier_FlashTally::UDSServiceFailed(payload).response_code, GetParam().response_code);
    EXPECT_EQ(DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed(payload).response_code, GetParam().response_code);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, Uds_service_failed_decoding,
    ::testing::Values(
        Error_decoding_case{"exact", "00 00 00 01 11", 0x11, ""},
        Error_decoding_case{"extra_announced_byte_skipped", "00 00 00 02 11 ff", 0x11, ""},
        Error_decoding_case{"bytes_after_end_ignored", "00 00 00 01 31 ff ff", 0x31, ""},
        Error_decoding_case{"zero_length", "00 00 00 00", -1,
                            "Violation of [PRS_SOMEIP_00900]: Record length provided by sender is smaller than "
                            "expected. This is possibly due to a mismatch between the data models of sender and "
                            "receiver."},
        Error_decoding_case{"short_length_field", "00 00 01", -1, "Read beyond the end of the data buffer"},
        Error_decoding_case{"length_beyond_payload", "00 00 00 02 11", -1,
                            "Deserialization calculated invalid end position."}),
    [](const ::testing::TestParamInfo<Error_decoding_case>& info) { return std::string(info.param.name); });

TEST(Error_mapping, only_read_code_2_becomes_uds_service_failed)
{
    const auto payload = hex_bytes("00 00 00 01 11");
    EXPECT_FALSE(DataIdentifier_FlashTally::Cancel::GetApplicationErrorExceptionPtr(2, payload));
    EXPECT_FALSE(DataIdentifier_EMMCBudgetExceedance::Cancel::GetApplicationErrorExceptionPtr(2, payload));
    EXPECT_FALSE(DataIdentifier_FlashTally::Read::GetApplicationErrorExceptionPtr(3, payload));
    EXPECT_FALSE(DataIdentifier_EMMCBudgetExceedance::Read::GetApplicationErrorExceptionPtr(0, payload));

    const auto error = DataIdentifier_FlashTally::Read::GetApplicationErrorExceptionPtr(2, payload);
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const DataIdentifier_FlashTally::UDSServiceFailed& failed) {
        EXPECT_EQ(failed.response_code, 0x11);
    }
    const auto budget_error = DataIdentifier_EMMCBudgetExceedance::Read::GetApplicationErrorExceptionPtr(2, payload);
    EXPECT_THROW(std::rethrow_exception(budget_error), DataIdentifier_EMMCBudgetExceedance::UDSServiceFailed);
}

TEST(Incident_output_data, numbers_the_fields_of_both_outputs)
{
    DataIdentifier_FlashTally::Read::Output output;
    output.entry_count = {2};
    output.entries = {1, 255};
    EXPECT_EQ(DataIdentifier_FlashTally::Read::output_data(output).text, R"({"1_array":[2],"2_vector":[1,255]})");
    EXPECT_EQ(DataIdentifier_EMMCBudgetExceedance::Read::output_data({1}).text, R"({"1_uint8":1})");
}

}  // namespace
