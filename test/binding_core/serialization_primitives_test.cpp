#include "binding/core/serialization_primitives.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace tov {
namespace com {
namespace someip {
namespace serialization {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* read_beyond_text = "Read beyond the end of the data buffer";
constexpr const char* invalid_size_text = "Invalid value for length field size.";
constexpr const char* does_not_fit_text = "Calculated record length does not fit into configured length field";
constexpr const char* overflow_text = "Deserialization detected std::size_t overflow.";
constexpr const char* invalid_end_text = "Deserialization calculated invalid end position.";
constexpr const char* record_too_small_text =
    "Violation of [PRS_SOMEIP_00900]: Record length given by sender is too small. This is possibly due to a "
    "mismatch between the data models of sender and receiver.";

const Serialization_properties& big_endian = payload_serialization_properties;
constexpr Serialization_properties little_endian{0, byte_order::Byte_order::little_endian, 1, 4, 4, 4};

// Runs action and checks that it throws exactly Expected (not a subclass or base) with the given text.
template <typename Expected>
void expect_failure(const std::function<void()>& action, const std::string& text)
{
    try {
        action();
        ADD_FAILURE() << "expected " << typeid(Expected).name() << ": " << text;
    } catch (const std::exception& error) {
        EXPECT_EQ(typeid(error), typeid(Expected)) << error.what();
        EXPECT_EQ(std::string(error.what()), text);
    }
}

TEST(Serialization_properties_test, payloads_are_big_endian_with_four_byte_length_fields)
{
    EXPECT_EQ(payload_serialization_properties.byte_order, byte_order::Byte_order::big_endian);
    EXPECT_EQ(static_cast<std::uint32_t>(payload_serialization_properties.byte_order), 4321U);
    EXPECT_EQ(payload_serialization_properties.array_length_field_size, 4U);
    EXPECT_EQ(payload_serialization_properties.string_length_field_size, 4U);
    EXPECT_EQ(payload_serialization_properties.struct_length_field_size, 4U);
}

TEST(Integer_write_test, big_endian_puts_the_most_significant_byte_first)
{
    Bytes payload;
    write_integer(std::uint8_t{0xAB}, payload, big_endian);
    write_integer(std::uint16_t{0x1234}, payload, big_endian);
    write_integer(std::uint32_t{0x01020304}, payload, big_endian);
    write_integer(std::uint64_t{0x1122334455667788}, payload, big_endian);
    EXPECT_EQ(payload, (Bytes{0xAB, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88}));
}

TEST(Integer_write_test, host_order_copies_memory_order)
{
    Bytes payload;
    write_integer(std::uint32_t{0x01020304}, payload, little_endian);
    const Bytes expected = byte_order::host_byte_order == byte_order::Byte_order::little_endian
                               ? Bytes{0x04, 0x03, 0x02, 0x01}
                               : Bytes{0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(payload, expected);
}

TEST(Integer_read_test, reads_big_endian_and_advances)
{
    Payload_reader buffer(Bytes{0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x7F});
    EXPECT_EQ(read_integer<std::uint16_t>(buffer, big_endian), 0x1234U);
    EXPECT_EQ(read_integer<std::uint64_t>(buffer, big_endian), 0xFFFFFFFFFFFFFFFEULL);
    EXPECT_EQ(buffer.position(), 10U);
    EXPECT_EQ(read_integer<std::uint8_t>(buffer, big_endian), 0x7FU);
    EXPECT_EQ(buffer.remaining(), 0U);
}

TEST(Integer_read_test, round_trips_in_both_byte_orders)
{
    for (const Serialization_properties& properties : {big_endian, little_endian}) {
        Bytes payload;
        write_integer(std::uint64_t{18446744073709551615ULL}, payload, properties);
        write_integer(std::int32_t{-2}, payload, properties);
        Payload_reader buffer(payload);
        EXPECT_EQ(read_integer<std::uint64_t>(buffer, properties), 18446744073709551615ULL);
        EXPECT_EQ(read_integer<std::int32_t>(buffer, properties), -2);
    }
}

TEST(Read_buffer_test, reading_four_bytes_of_three_fails_and_keeps_the_position)
{
    Payload_reader buffer(Bytes{1, 2, 3});
    std::uint8_t destination[4] = {};
    expect_failure<std::out_of_range>([&] { buffer.read(destination, 4); }, read_beyond_text);
    EXPECT_EQ(buffer.position(), 0U);
    buffer.read(destination, 3);
    EXPECT_EQ(destination[2], 3U);
}

TEST(Read_buffer_test, null_destination_fails)
{
    Payload_reader buffer(Bytes{1, 2, 3});
    expect_failure<std::invalid_argument>([&] { buffer.read(nullptr, 1); }, "destination cannot be NULL");
}

TEST(Read_buffer_test, skip_checks_what_remains)
{
    Payload_reader buffer(Bytes{1, 2, 3});
    buffer.skip(2);
    expect_failure<std::out_of_range>([&] { buffer.skip(2); }, read_beyond_text);
    buffer.skip(1);
    EXPECT_EQ(buffer.remaining(), 0U);
}

TEST(Length_field_read_test, reads_each_size_as_unsigned)
{
    struct Case {
        std::size_t size;
        Bytes bytes;
        std::uint32_t expected;
    };
    const std::vector<Case> cases = {
        {1, {0xFF}, 255U},
        {2, {0x01, 0x00}, 256U},
        {4, {0x00, 0x00, 0x00, 0x0A}, 10U},
        {4, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295U},
    };
    for (const Case& test_case : cases) {
        Payload_reader buffer(test_case.bytes);
        EXPECT_EQ(read_length_field(test_case.size, buffer, big_endian), test_case.expected);
        EXPECT_EQ(buffer.position(), test_case.size);
    }
}

TEST(Length_field_read_test, rejects_other_sizes_and_short_payloads)
{
    for (const std::size_t size : {0U, 3U, 8U}) {
        Payload_reader buffer(Bytes(8, 0));
        expect_failure<std::invalid_argument>([&] { read_length_field(size, buffer, big_endian); },
                                              invalid_size_text);
    }
    Payload_reader short_buffer(Bytes{0, 0, 1});
    expect_failure<std::out_of_range>([&] { read_length_field(4, short_buffer, big_endian); }, read_beyond_text);
}

TEST(Length_field_write_test, writes_values_that_fit)
{
    struct Case {
        std::size_t size;
        std::uint64_t value;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {0, 123456789ULL, {}},
        {1, 255ULL, {0xFF}},
        {2, 65535ULL, {0xFF, 0xFF}},
        {2, 0x0102ULL, {0x01, 0x02}},
        {4, 10ULL, {0x00, 0x00, 0x00, 0x0A}},
        {4, 4294967295ULL, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& test_case : cases) {
        Bytes payload{0xEE};
        write_length_field(test_case.size, test_case.value, payload, big_endian);
        Bytes expected{0xEE};
        expected.insert(expected.end(), test_case.expected.begin(), test_case.expected.end());
        EXPECT_EQ(payload, expected) << "size " << test_case.size << " value " << test_case.value;
    }
}

TEST(Length_field_write_test, rejects_values_too_large_and_unknown_sizes)
{
    struct Case {
        std::size_t size;
        std::uint64_t value;
    };
    for (const Case& test_case : std::vector<Case>{{1, 256ULL}, {2, 65536ULL}, {4, 4294967296ULL}}) {
        Bytes payload;
        expect_failure<std::overflow_error>(
            [&] { write_length_field(test_case.size, test_case.value, payload, big_endian); }, does_not_fit_text);
        EXPECT_TRUE(payload.empty());
    }
    for (const std::size_t size : {3U, 5U, 8U}) {
        Bytes payload;
        expect_failure<std::invalid_argument>([&] { write_length_field(size, 1, payload, big_endian); },
                                              invalid_size_text);
        EXPECT_TRUE(payload.empty());
    }
}

TEST(End_position_test, accepts_an_item_ending_exactly_at_the_payload_end)
{
    Payload_reader buffer(Bytes{0, 0, 0, 2, 0xAA, 0xBB});
    const std::uint32_t length = read_length_field(4, buffer, big_endian);
    EXPECT_EQ(check_end_position(buffer, length), 6U);
}

TEST(End_position_test, rejects_an_item_beyond_the_payload_before_reading_it)
{
    Payload_reader buffer(Bytes{0, 0, 0, 3, 0xAA, 0xBB});
    bool content_read = false;
    expect_failure<std::out_of_range>(
        [&] {
            read_length_delimited(buffer, 4, big_endian, [&](std::size_t) { content_read = true; });
        },
        invalid_end_text);
    EXPECT_FALSE(content_read);
    EXPECT_EQ(buffer.position(), 4U);
}

TEST(End_position_test, detects_size_overflow)
{
    Payload_reader buffer(Bytes{1, 2});
    buffer.skip(1);
    expect_failure<std::overflow_error>(
        [&] { check_end_position(buffer, std::numeric_limits<std::size_t>::max()); }, overflow_text);
}

// A structure announced with 12 bytes of which the receiver's model knows `consumed` bytes.
class Record_length_test : public ::testing::Test {
protected:
    static Bytes announced_twelve_bytes_then_marker()
    {
        Bytes payload{0, 0, 0, 12};
        for (std::uint8_t byte = 1; byte <= 16; ++byte) {
            payload.push_back(byte);
        }
        return payload;
    }

    Payload_reader buffer{announced_twelve_bytes_then_marker()};
};

TEST_F(Record_length_test, shorter_model_skips_the_rest_of_the_record)
{
    const std::uint64_t first = read_length_delimited(buffer, 4, big_endian, [this](std::size_t) {
        return read_integer<std::uint64_t>(buffer, big_endian);
    });
    EXPECT_EQ(first, 0x0102030405060708ULL);
    EXPECT_EQ(buffer.position(), 16U);
    EXPECT_EQ(read_integer<std::uint8_t>(buffer, big_endian), 13U);
}

TEST_F(Record_length_test, longer_model_fails_with_the_record_length_violation)
{
    expect_failure<std::out_of_range>(
        [this] {
            read_length_delimited(buffer, 4, big_endian, [this](std::size_t) {
                read_integer<std::uint64_t>(buffer, big_endian);
                read_integer<std::uint64_t>(buffer, big_endian);
            });
        },
        record_too_small_text);
}

TEST_F(Record_length_test, exact_model_leaves_the_position_at_the_end)
{
    read_length_delimited(buffer, 4, big_endian, [this](std::size_t end_position) {
        buffer.skip(end_position - buffer.position());
    });
    EXPECT_EQ(buffer.position(), 16U);
}

TEST(String_test, round_trips_raw_bytes_including_non_ascii)
{
    const std::string text("a\0\xC3\xA4\xFF", 5);
    Bytes payload;
    write_string(text, payload, big_endian);
    EXPECT_EQ(payload, (Bytes{0, 0, 0, 5, 'a', 0, 0xC3, 0xA4, 0xFF}));
    Payload_reader buffer(payload);
    EXPECT_EQ(read_string(buffer, big_endian), text);
    EXPECT_EQ(buffer.remaining(), 0U);
}

TEST(String_test, empty_and_truncated_strings)
{
    Payload_reader empty(Bytes{0, 0, 0, 0});
    EXPECT_EQ(read_string(empty, big_endian), "");
    Payload_reader truncated(Bytes{0, 0, 0, 4, 'a', 'b'});
    expect_failure<std::out_of_range>([&] { read_string(truncated, big_endian); }, invalid_end_text);
}

TEST(Vector_write_test, length_field_counts_element_bytes)
{
    Bytes payload;
    write_vector(std::vector<std::uint16_t>{0x0102, 0x0304, 0x0506}, payload, big_endian);
    EXPECT_EQ(payload, (Bytes{0, 0, 0, 6, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}));

    Bytes empty_payload;
    write_vector(std::vector<std::uint8_t>{}, empty_payload, big_endian);
    EXPECT_EQ(empty_payload, (Bytes{0, 0, 0, 0}));

    Bytes array_payload;
    write_vector(std::array<std::uint8_t, 1>{7}, array_payload, big_endian);
    EXPECT_EQ(array_payload, (Bytes{0, 0, 0, 1, 7}));
}

TEST(Vector_write_test, without_length_field_fails_before_writing)
{
    Serialization_properties no_length_field = big_endian;
    no_length_field.array_length_field_size = 0;
    Bytes payload{0xEE};
    int elements_written = 0;
    expect_failure<std::invalid_argument>(
        [&] {
            write_vector(std::vector<std::uint8_t>{1, 2}, payload, no_length_field,
                         [&](std::uint8_t, Bytes&, const Serialization_properties&) { ++elements_written; });
        },
        "Vectors must have a length field that deserializer can also deserialize it. Violation of PRS_SOMEIP_00376 "
        "& PRS_SOMEIP_00107!");
    EXPECT_EQ(elements_written, 0);
    EXPECT_EQ(payload, Bytes{0xEE});
}

TEST(Vector_write_test, too_long_for_its_length_field_leaves_the_payload_unchanged)
{
    Serialization_properties one_byte_field = big_endian;
    one_byte_field.array_length_field_size = 1;
    Bytes payload{0xEE};
    expect_failure<std::overflow_error>(
        [&] { write_vector(std::vector<std::uint8_t>(256, 1), payload, one_byte_field); }, does_not_fit_text);
    EXPECT_EQ(payload, Bytes{0xEE});
    write_vector(std::vector<std::uint8_t>(255, 1), payload, one_byte_field);
    EXPECT_EQ(payload.size(), 1U + 1U + 255U);
    EXPECT_EQ(payload[1], 255U);
}

}  // namespace
}  // namespace serialization
}  // namespace someip
}  // namespace com
}  // namespace tov
