#include "doip/uds_server.hpp"
#include "test/binding_skeleton/hex_bytes.hpp"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using flashtally::doip::Did_answer;
using flashtally::doip::Did_reader_if;
using flashtally::doip::Uds_server;
using flashtally::doip::Uds_timing;
using flashtally::testing::hex_bytes;
using flashtally::testing::hex_text;

// Serves the DIDs it is given; answers at once, or keeps the handler for the test to answer later.
class Fake_did_reader final : public Did_reader_if {
public:
    bool serves(std::uint16_t did) const override { return answers.count(did) != 0U; }

    void read(std::uint16_t did, std::chrono::steady_clock::time_point, Answer_handler handler) override
    {
        reads.push_back(did);
        if (held.count(did) != 0U) {
            waiting.emplace(did, std::move(handler));
            return;
        }
        handler(answers.at(did));
    }

    std::map<std::uint16_t, Did_answer> answers;
    // DIDs whose answer the test gives by hand.
    std::map<std::uint16_t, bool> held;
    std::map<std::uint16_t, Answer_handler> waiting;
    std::vector<std::uint16_t> reads;
};

class Uds_server_test : public ::testing::Test {
protected:
    Uds_server_test()
    {
        reader->answers[0x17F0] = Did_answer{0, hex_bytes("01 00 00 00 00 00 00 00 05 00 00 00 00 00 00 03 e8 "
                                                          "00 00 00 00 00 00 01 2c 00 00 00 00 00 00 00 14")};
        reader->answers[0x17F2] = Did_answer{0, {0x01}};
    }

    // Hands the request to the server; its responses go to responses, its end to done.
    void send(Uds_server& server, const std::string& request)
    {
        server.handle(
            hex_bytes(request),
            [this](const std::vector<std::uint8_t>& response) { responses.push_back(hex_text(response)); },
            [this] { ++done; });
    }

    // The responses to the request, separated by " | ".
    std::string exchange(Uds_server& server, const std::string& request)
    {
        send(server, request);
        io.run_for(std::chrono::milliseconds(20));
        std::string text;
        for (const auto& response : responses) {
            text += (text.empty() ? "" : " | ") + response;
        }
        return text;
    }

    asio::io_context io;
    std::shared_ptr<Fake_did_reader> reader = std::make_shared<Fake_did_reader>();
    std::vector<std::string> responses;
    int done{0};
};

struct Request_case {
    const char* name;
    const char* request;
    const char* responses;
};

class Uds_requests : public Uds_server_test, public ::testing::WithParamInterface<Request_case> {};

TEST_P(Uds_requests, are_answered_as_the_standard_says)
{
    Uds_server server(io, reader);
    EXPECT_EQ(exchange(server, GetParam().request), GetParam().responses);
    EXPECT_EQ(done, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Uds_requests,
    ::testing::Values(
        Request_case{"read_17f2", "22 17 f2", "62 17 f2 01"},
        Request_case{"read_17f0_count_then_entries", "22 17 f0",
                     "62 17 f0 01 00 00 00 00 00 00 00 05 00 00 00 00 00 00 03 e8 00 00 00 00 00 00 01 2c 00 00 00 00 "
                     "00 00 00 14"},
        Request_case{"read_both_in_request_order", "22 17 f2 17 f0",
                     "62 17 f2 01 17 f0 01 00 00 00 00 00 00 00 05 00 00 00 00 00 00 03 e8 00 00 00 00 00 00 01 2c 00 "
                     "00 00 00 00 00 00 14"},
        Request_case{"same_did_twice", "22 17 f2 17 f2", "62 17 f2 01 17 f2 01"},
        Request_case{"did_not_served", "22 f1 90", "7f 22 31"},
        Request_case{"unserved_did_left_out", "22 f1 90 17 f2", "62 17 f2 01"},
        Request_case{"did_cut_short", "22 17", "7f 22 13"},
        Request_case{"no_did", "22", "7f 22 13"},
        Request_case{"odd_length", "22 17 f2 17", "7f 22 13"},
        Request_case{"seventeen_dids", "22 17 f2 17 f2 17 f2 17 f2 17 f2 17 f2 17 f2 17 f2 17 f2 17 f2 17 f2 17 f2 "
                                       "17 f2 17 f2 17 f2 17 f2 17 f2",
                     "7f 22 13"},
        Request_case{"tester_present", "3e 00", "7e 00"},
        Request_case{"tester_present_suppressed", "3e 80", ""},
        Request_case{"tester_present_other_sub_function", "3e 01", "7f 3e 12"},
        Request_case{"tester_present_too_long", "3e 00 00", "7f 3e 13"},
        Request_case{"tester_present_without_sub_function", "3e", "7f 3e 13"},
        Request_case{"default_session_with_timing", "10 01", "50 01 00 32 01 f4"},
        Request_case{"default_session_suppressed", "10 81", ""},
        Request_case{"extended_session", "10 03", "7f 10 12"},
        Request_case{"programming_session_suppressed_still_refused", "10 82", "7f 10 12"},
        Request_case{"session_too_long", "10 01 00", "7f 10 13"},
        Request_case{"ecu_reset", "11 01", "7f 11 11"},
        Request_case{"write_data_by_identifier", "2e 17 f2 00", "7f 2e 11"},
        Request_case{"response_sid_as_request", "62 17 f2", "7f 62 11"}),
    [](const ::testing::TestParamInfo<Request_case>& info) { return std::string(info.param.name); });

TEST_F(Uds_server_test, passes_the_response_code_of_a_failed_read_through)
{
    reader->answers[0x17F2] = Did_answer{0x11, {}};
    Uds_server server(io, reader);
    EXPECT_EQ(exchange(server, "22 17 f0 17 f2"), "7f 22 11");
}

TEST_F(Uds_server_test, reads_every_served_did_once_per_occurrence)
{
    Uds_server server(io, reader);
    exchange(server, "22 17 f0 f1 90 17 f2 17 f0");
    EXPECT_EQ(reader->reads, (std::vector<std::uint16_t>{0x17F0, 0x17F2, 0x17F0}));
}

TEST_F(Uds_server_test, sends_response_pending_after_p2_then_the_answer)
{
    reader->held[0x17F2] = true;
    Uds_timing timing;
    timing.p2 = std::chrono::milliseconds(5);
    Uds_server server(io, reader, timing);
    send(server, "22 17 f2");
    while (responses.empty()) {
        ASSERT_NE(io.run_one_for(std::chrono::seconds(5)), 0U) << "no responsePending";
    }
    EXPECT_EQ(responses, (std::vector<std::string>{"7f 22 78"}));
    EXPECT_EQ(done, 0);
    reader->waiting.at(0x17F2)(Did_answer{0, {0x00}});
    EXPECT_EQ(responses, (std::vector<std::string>{"7f 22 78", "62 17 f2 00"}));
    EXPECT_EQ(done, 1);
}

TEST_F(Uds_server_test, gives_conditions_not_correct_before_p2_star_when_a_service_does_not_answer)
{
    reader->held[0x17F0] = true;
    Uds_timing timing;
    timing.p2 = std::chrono::milliseconds(5);
    timing.p2_star = std::chrono::milliseconds(60);
    timing.margin = std::chrono::milliseconds(20);
    Uds_server server(io, reader, timing);
    send(server, "22 17 f2 17 f0");
    while (done == 0) {
        ASSERT_NE(io.run_one_for(std::chrono::seconds(5)), 0U) << "no final response";
    }
    EXPECT_EQ(responses, (std::vector<std::string>{"7f 22 78", "7f 22 22"}));
    // A late answer changes nothing.
    reader->waiting.at(0x17F0)(Did_answer{0, {0x00}});
    EXPECT_EQ(responses.size(), 2U);
    EXPECT_EQ(done, 1);
}

TEST_F(Uds_server_test, answers_without_response_pending_when_the_read_is_quick)
{
    Uds_server server(io, reader);
    EXPECT_EQ(exchange(server, "22 17 f2"), "62 17 f2 01");
    // The P2 timer, had it not been stopped, would have fired by now.
    io.restart();
    io.run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(responses.size(), 1U);
}

}  // namespace
