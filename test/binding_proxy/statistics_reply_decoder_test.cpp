#include "binding/proxy/persistency/statistics.hpp"
#include "test/binding_proxy/reply_bytes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using flashtally::testing::be32;
using flashtally::testing::be64;
using flashtally::testing::Bytes;
using flashtally::testing::cat;
using flashtally::testing::Counters;
using flashtally::testing::entry;
using flashtally::testing::reply;
using zel::persistency::KVS_io_stat;
using Method = zel::persistency::statistics::get_KVS_statistics;

const char* const read_beyond = "Read beyond the end of the data buffer";
const char* const invalid_end = "Deserialization calculated invalid end position.";
const char* const record_too_small =
    "Violation of [PRS_SOMEIP_00900]: Record length given by sender is too small. This is possibly due to a "
    "mismatch between the data models of sender and receiver.";

const Counters counters{1, 2, 3, 4, 5, 6, 7, 8};

KVS_io_stat stat(const std::string& name, const Counters& values)
{
    return KVS_io_stat{name, values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7]};
}

TEST(Statistics_reply_decoder, four_zero_bytes_are_an_empty_map)
{
    EXPECT_TRUE(Method::decode_output(Bytes{0, 0, 0, 0}).kvs_stats.empty());
}

TEST(Statistics_reply_decoder, one_exact_entry_decodes_every_member_in_wire_order)
{
    // S = 4 + N + 64 with N = 3: the entry is exactly the structure.
    const Bytes bytes = reply(entry("k1", "nav", counters));
    ASSERT_EQ(bytes.size(), 4U + 4U + 2U + 4U + 4U + 3U + 64U);
    ASSERT_EQ(bytes[13], 71U);  // low byte of S

    const auto output = Method::decode_output(bytes);

    ASSERT_EQ(output.kvs_stats.size(), 1U);
    EXPECT_EQ(output.kvs_stats.at("k1"), stat("nav", counters));
}

TEST(Statistics_reply_decoder, longer_structure_skips_its_extra_bytes_and_goes_on_with_the_next_entry)
{
    const Bytes extra = be64(0xDEADBEEFCAFEF00DULL);
    const Bytes bytes = reply(cat({entry("a", "first", counters, extra), entry("b", "second", Counters{})}));

    const auto output = Method::decode_output(bytes);

    ASSERT_EQ(output.kvs_stats.size(), 2U);
    EXPECT_EQ(output.kvs_stats.at("a"), stat("first", counters));
    EXPECT_EQ(output.kvs_stats.at("b"), stat("second", Counters{}));
}

TEST(Statistics_reply_decoder, duplicate_keys_keep_the_first_entry)
{
    const Bytes bytes = reply(cat({entry("same", "first", counters), entry("same", "second", Counters{9, 9})}));

    const auto output = Method::decode_output(bytes);

    ASSERT_EQ(output.kvs_stats.size(), 1U);
    EXPECT_EQ(output.kvs_stats.at("same").app_name, "first");
    EXPECT_EQ(output.kvs_stats.at("same").session_read, 1U);
}

TEST(Statistics_reply_decoder, empty_key_and_empty_name_are_empty_strings)
{
    const Bytes bytes = reply(entry("", "", counters));
    ASSERT_EQ(bytes.size(), 4U + 4U + 4U + 4U + 64U);

    const auto output = Method::decode_output(bytes);

    ASSERT_EQ(output.kvs_stats.count(""), 1U);
    EXPECT_EQ(output.kvs_stats.at(""), stat("", counters));
}

TEST(Statistics_reply_decoder, all_ones_counters_decode_to_the_largest_value)
{
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const Bytes bytes = reply(entry("k", "app", Counters{max, max, max, max, max, max, max, max}));

    const KVS_io_stat decoded = Method::decode_output(bytes).kvs_stats.at("k");

    EXPECT_EQ(decoded.session_read, 18446744073709551615ULL);
    EXPECT_EQ(decoded, stat("app", Counters{max, max, max, max, max, max, max, max}));
}

TEST(Statistics_reply_decoder, entries_come_out_in_key_order_whatever_the_wire_order)
{
    const Bytes bytes = reply(cat({entry("c", "three", counters), entry("a", "one", counters),
                                   entry("b", "two", counters)}));

    const auto output = Method::decode_output(bytes);

    std::string names;
    for (const auto& item : output.kvs_stats) {
        names += item.first + "=" + item.second.app_name + ";";
    }
    EXPECT_EQ(names, "a=one;b=two;c=three;");
}

TEST(Statistics_reply_decoder, bytes_after_the_map_are_ignored)
{
    const Bytes bytes = cat({reply(entry("k", "app", counters)), Bytes{0xAA, 0xBB, 0xCC}});

    EXPECT_EQ(Method::decode_output(bytes).kvs_stats.at("k"), stat("app", counters));
}

TEST(Statistics_reply_decoder, key_bytes_are_taken_as_they_are)
{
    const std::string key("\x00\xFF\xEF\xBB\xBF", 5);
    const Bytes bytes = reply(entry(key, "\xC3\xA9t\xC3\xA9", counters));

    const auto output = Method::decode_output(bytes);

    ASSERT_EQ(output.kvs_stats.count(key), 1U);
    EXPECT_EQ(output.kvs_stats.at(key).app_name, "\xC3\xA9t\xC3\xA9");
}

struct Failure_case {
    const char* name;
    Bytes bytes;
    const std::type_info* type;
    const char* text;
};

class Statistics_reply_decoder_failure : public ::testing::TestWithParam<Failure_case> {
};

TEST_P(Statistics_reply_decoder_failure, throws_the_exact_error_and_nothing_else)
{
    const Failure_case& failure = GetParam();
    try {
        const auto output = Method::decode_output(failure.bytes);
        FAIL() << "decoded " << output.kvs_stats.size() << " entries";
    } catch (const std::exception& error) {
        EXPECT_TRUE(typeid(error) == *failure.type) << typeid(error).name();
        EXPECT_STREQ(error.what(), failure.text);
    }
}

const Bytes one_entry = entry("k1", "nav", counters);
const Bytes one_reply = reply(one_entry);

Bytes without_last(const Bytes& bytes, std::size_t count) { return Bytes(bytes.begin(), bytes.end() - count); }

INSTANTIATE_TEST_SUITE_P(
    Byte_tables, Statistics_reply_decoder_failure,
    ::testing::Values(
        Failure_case{"empty_payload", Bytes{}, &typeid(std::out_of_range), read_beyond},
        Failure_case{"three_bytes", Bytes{0, 0, 0}, &typeid(std::out_of_range), read_beyond},
        Failure_case{"map_length_beyond_payload", Bytes{0, 0, 0, 1}, &typeid(std::out_of_range), invalid_end},
        Failure_case{"map_length_one_past_the_entries", reply(one_entry, static_cast<long>(one_entry.size() + 1)),
                     &typeid(std::out_of_range), invalid_end},
        Failure_case{"largest_map_length", cat({be32(0xFFFFFFFFU), one_entry}), &typeid(std::out_of_range),
                     invalid_end},
        Failure_case{"key_length_cut", reply(Bytes{0, 0}), &typeid(std::out_of_range), read_beyond},
        Failure_case{"key_length_beyond_payload", reply(cat({be32(100), Bytes{'k'}})), &typeid(std::out_of_range),
                     invalid_end},
        Failure_case{"structure_length_missing", reply(cat({be32(1), Bytes{'k'}})), &typeid(std::out_of_range),
                     read_beyond},
        Failure_case{"structure_length_beyond_payload", reply(entry("k1", "nav", counters, {}, 72)),
                     &typeid(std::out_of_range), invalid_end},
        Failure_case{"structure_too_short_for_its_members", reply(entry("k1", "nav", counters, {}, 4 + 3 + 56)),
                     &typeid(std::out_of_range), record_too_small},
        Failure_case{"name_length_beyond_structure_and_payload",
                     reply(cat({be32(1), Bytes{'k'}, be32(8), be32(50), Bytes{'a', 'b', 'c', 'd'}})),
                     &typeid(std::out_of_range), invalid_end},
        Failure_case{"counters_cut_short", without_last(one_reply, 1), &typeid(std::out_of_range), invalid_end},
        Failure_case{"counters_cut_with_lengths_adjusted",
                     reply(cat({be32(2), Bytes{'k', '1'}, be32(7 + 60), be32(3), Bytes{'n', 'a', 'v'},
                                Bytes(60, 0)})),
                     &typeid(std::out_of_range), read_beyond},
        Failure_case{"last_entry_ends_beyond_the_map_inside_the_payload",
                     reply(cat({one_entry, one_entry}), static_cast<long>(one_entry.size() + 10)),
                     &typeid(std::out_of_range), record_too_small},
        Failure_case{"good_entry_then_a_broken_one",
                     reply(cat({one_entry, entry("k2", "map", counters, {}, 10)})), &typeid(std::out_of_range),
                     record_too_small}),
    [](const ::testing::TestParamInfo<Failure_case>& info) { return std::string(info.param.name); });

// The reply incident's data is written as text directly; it must be the text nlohmann writes for the same tree.
nlohmann::json statistics_tree(const Method::Output& output)
{
    nlohmann::json map = nlohmann::json::object();
    for (const auto& entry : output.kvs_stats) {
        const KVS_io_stat& stat = entry.second;
        map[entry.first] = {{"1_string", stat.app_name},        {"2_uint64", stat.session_read},
                            {"3_uint64", stat.session_write},   {"4_uint64", stat.session_setvalue},
                            {"5_uint64", stat.total_read},      {"6_uint64", stat.total_write},
                            {"7_uint64", stat.total_setvalue},  {"8_uint64", stat.soft_limit},
                            {"9_uint64", stat.hard_limit}};
    }
    return {{"1_map", std::move(map)}};
}

template <typename Write>
std::string text_or_error(const Write& write)
{
    try {
        return write();
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(Statistics_incident_data, text_is_the_one_nlohmann_writes_for_the_same_values)
{
    constexpr std::uint64_t all_ones = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Method::Output> outputs{
        {},
        {{{"k", KVS_io_stat{"navigation", 1, 2, 3, 4, 5, 6, 7, 8}}}},
        {{{"b", KVS_io_stat{"second", 0, 0, 0, 0, 0, 0, 0, all_ones}},
          {"a", KVS_io_stat{"first", all_ones, 1, 0, 10, 100, 1000, 10000, 100000}},
          {"", KVS_io_stat{"", 0, 0, 0, 0, 0, 0, 0, 0}}}},
        {{{"quote\"back\\slash", KVS_io_stat{"tab\tnew\nline\x01", 1, 1, 1, 1, 1, 1, 1, 1}}}},
        {{{"k\xc3\xa4", KVS_io_stat{"na\xe2\x82\xac\x7f", 9, 9, 9, 9, 9, 9, 9, 9}}}},
        {{{"k", KVS_io_stat{"bad\xFF", 1, 2, 3, 4, 5, 6, 7, 8}}}},
        {{{"bad key\xC3", KVS_io_stat{"fine", 1, 2, 3, 4, 5, 6, 7, 8}}}},
    };
    for (const Method::Output& output : outputs) {
        const std::string expected = text_or_error([&output] { return statistics_tree(output).dump(); });
        const std::string written = text_or_error([&output] {
            const tov::com::log::Incident_data data = Method::incident_data(output);
            EXPECT_EQ(data.key, "1_generated_type");
            return data.value.text;
        });
        EXPECT_EQ(written, expected);
    }
}

}  // namespace
