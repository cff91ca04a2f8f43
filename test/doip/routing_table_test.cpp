#include "doip/routing_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using flashtally::doip::Activation_step;
using flashtally::doip::Routing_table;
using flashtally::doip::Tester_range;

// One request: connection, source address, activation type, whether the alive checks were made; and the step
// expected, written "respond <code>" or "check <connections>".
struct Request {
    flashtally::doip::Connection_id connection;
    std::uint16_t source;
    std::uint8_t type;
    bool alive_checked;
    const char* expected;
};

struct Table_case {
    const char* name;
    std::size_t slots;
    std::vector<Request> requests;
    // Sources registered after the requests.
    std::size_t registered_at_end;
};

std::string describe(const Activation_step& step)
{
    if (step.kind == Activation_step::Kind::respond) {
        char code[8];
        std::snprintf(code, sizeof(code), "%02x", step.response_code);
        return std::string("respond ") + code;
    }
    std::string text = "check";
    for (const auto id : step.to_check) {
        text += " " + std::to_string(id);
    }
    return text;
}

class Routing_activations : public ::testing::TestWithParam<Table_case> {};

TEST_P(Routing_activations, decide_as_the_socket_handling_says)
{
    Routing_table table(Tester_range{0x0E00, 0x0FFF}, GetParam().slots);
    for (const Request& request : GetParam().requests) {
        EXPECT_EQ(describe(table.request(request.connection, request.source, request.type, request.alive_checked)),
                  request.expected)
            << "connection " << request.connection << " source " << request.source;
    }
    EXPECT_EQ(table.registered_count(), GetParam().registered_at_end);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Routing_activations,
    ::testing::Values(
        Table_case{"first_tester_activated", 2, {{1, 0x0E80, 0x00, false, "respond 10"}}, 1},
        Table_case{"source_outside_the_range", 2, {{1, 0x0D00, 0x00, false, "respond 00"}}, 0},
        Table_case{"unsupported_activation_type", 2, {{1, 0x0E80, 0x01, false, "respond 06"}}, 0},
        Table_case{"central_security_type_unsupported", 2, {{1, 0x0E80, 0xE0, false, "respond 06"}}, 0},
        Table_case{"repeated_on_the_same_socket",
                   2,
                   {{1, 0x0E80, 0x00, false, "respond 10"}, {1, 0x0E80, 0x00, false, "respond 10"}},
                   1},
        Table_case{"other_source_on_an_active_socket",
                   2,
                   {{1, 0x0E80, 0x00, false, "respond 10"}, {1, 0x0E81, 0x00, false, "respond 02"}},
                   1},
        Table_case{"source_active_elsewhere_is_checked_first",
                   2,
                   {{1, 0x0E80, 0x00, false, "respond 10"},
                    {2, 0x0E80, 0x00, false, "check 1"},
                    {2, 0x0E80, 0x00, true, "respond 03"}},
                   1},
        Table_case{"all_slots_taken_are_checked",
                   2,
                   {{1, 0x0E80, 0x00, false, "respond 10"},
                    {2, 0x0E81, 0x00, false, "respond 10"},
                    {3, 0x0E82, 0x00, false, "check 1 2"},
                    {3, 0x0E82, 0x00, true, "respond 01"}},
                   2},
        Table_case{"second_tester_beside_the_first", 2,
                   {{1, 0x0E80, 0x00, false, "respond 10"}, {2, 0x0F80, 0x00, false, "respond 10"}}, 2},
        Table_case{"range_bounds_inclusive", 3,
                   {{1, 0x0E00, 0x00, false, "respond 10"}, {2, 0x0FFF, 0x00, false, "respond 10"},
                    {3, 0x1000, 0x00, false, "respond 00"}},
                   2}),
    [](const ::testing::TestParamInfo<Table_case>& info) { return std::string(info.param.name); });

TEST(Routing_table, gives_a_released_slot_to_the_next_tester)
{
    Routing_table table(Tester_range{0x0E00, 0x0FFF}, 1);
    EXPECT_EQ(describe(table.request(1, 0x0E80, 0x00, false)), "respond 10");
    EXPECT_EQ(describe(table.request(2, 0x0E80, 0x00, false)), "check 1");
    // The tester of connection 1 did not answer: its connection is closed and released.
    table.release(1);
    EXPECT_EQ(describe(table.request(2, 0x0E80, 0x00, true)), "respond 10");
    ASSERT_TRUE(table.registered_source(2));
    EXPECT_EQ(*table.registered_source(2), 0x0E80);
    EXPECT_FALSE(table.registered_source(1));
}

}  // namespace
