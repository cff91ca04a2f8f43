// Two runtimes of one process on their own loopback addresses and SD port: the
// server's through Component_singleton (its ports need one), the client's used directly.
#include "platform/com/proxy/rport.hpp"
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "test/platform_com/raw_someip_client.hpp"
#include "test/platform_com/sd_server_peer.hpp"
#include "test/platform_com/someip_call_helper.hpp"
#include "test/platform_com/test_echo_service.hpp"
#include "test/support/free_port.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <random>
#include <mutex>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

namespace flashtally {
namespace test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* server_address = "127.20.0.1";
constexpr const char* client_address = "127.20.0.2";
// These five are values of the message type, byte 14 of a message. The return code is a separate
// field in byte 15, so a refused request is checked in both places.
constexpr std::uint8_t request = 0x00;
constexpr std::uint8_t request_no_return = 0x01;
constexpr std::uint8_t notification = 0x02;
constexpr std::uint8_t error = 0x81;
constexpr std::uint8_t response = 0x80;
// Wire method id = binding id + 1.
constexpr std::uint16_t wire_echo = method_echo + 1;

// Counts the entries of /proc/self/fd, so sockets of both runtimes are included: one TCP
// connection between them adds two. The directory stream being read holds a descriptor of its own
// and is counted on each call, which cancels out when two results are compared.
std::size_t open_descriptors()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Nothing runs after SetUp(): it only prepares settings and ports. A test first changes the
// settings it needs, then calls start_server() and start_client() in the order it wants to
// examine, since the runtimes are made from the settings at that moment. Tests of the server's
// wire behaviour leave the client runtime out and connect a Raw_someip_client to tcp_port_.
class Someip_loopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both settings get the same SD port, otherwise the client would never see the server's
        // offers.
        sd_port_ = flashtally::testing::free_port();
        tcp_port_ = flashtally::testing::free_port();
        server_settings_ = test_settings(server_address, sd_port_);
        // The port is chosen here so that a raw client can connect to it directly, without going
        // through discovery.
        server_settings_.services[echo_service_name].tcp_port = tcp_port_;
        client_settings_ = test_settings(client_address, sd_port_);
    }

    void TearDown() override
    {
        // The client goes first, then the service, and last the component that the service's ports
        // depend on. Resetting an empty pointer does nothing, so this also holds for tests that
        // never started one side or have already taken it down themselves.
        client_.reset();
        service_.reset();
        component_.reset();
    }

    void start_server()
    {
        // The component has to exist before the service is constructed, as the service's ports
        // look for it. Only offer() makes the instance visible to clients.
        component_ = std::make_unique<tov::com::runtime::Component_singleton>(
            tov::com::runtime::make_someip_runtime(server_settings_));
        service_ = std::make_unique<Test_echo_service>();
        service_->offer();
    }

    void start_client() { client_ = tov::com::runtime::make_someip_runtime(client_settings_); }

    // Needs start_client() first, as it dereferences client_. It throws where other helpers would
    // assert: the fatal ASSERT macros work only in functions that return void, and GoogleTest
    // reports the exception as a failure of the running test.
    zel::com::runtime::Service_handle found_instance()
    {
        auto handle = wait_for_echo(*client_, 5s);
        if (!handle) {
            throw std::runtime_error("test service not found");
        }
        return *handle;
    }

    // The first answer of a raw connection to a probe echo request with session 0x99.
    static bool probe_answered(Raw_someip_client& raw)
    {
        // Session 0x99 ends up in byte 11 of the answer and the payload byte 0xAB at its end.
        // Because the first message received is the one examined, an unexpected answer to
        // something sent earlier on this connection makes the probe fail. Tests use this to show
        // that a message was not answered.
        raw.send(raw_message(echo_service_id, wire_echo, 0x4242, 0x99, 1, 1, request, 0, {0xAB}));
        const auto answer = raw.receive(5s);
        return answer && (*answer)[11] == 0x99 && (*answer)[14] == response && answer->back() == 0xAB;
    }

    std::uint16_t sd_port_{0};
    std::uint16_t tcp_port_{0};
    tov::com::runtime::Someip_settings server_settings_;
    tov::com::runtime::Someip_settings client_settings_;
    std::unique_ptr<tov::com::runtime::Component_singleton> component_;
    std::unique_ptr<Test_echo_service> service_;
    std::shared_ptr<tov::com::runtime::Runtime_if> client_;
};

TEST_F(Someip_loopback, OfferedInstanceIsFoundAvailableAndAnswers)
{
    start_server();
    start_client();
    const auto handle = found_instance();
    EXPECT_EQ(handle.service_id().to_string(), echo_service_name);
    EXPECT_EQ(handle.instance_id().to_string(), "1");
    // In these tests 2 is the state of an instance that is on offer. It becomes something else
    // when the offer is withdrawn or expires, and 0 once the client runtime is gone.
    EXPECT_EQ(handle.remote()->connection_state(), 2);

    const auto outcome = call(handle, method_echo, {1, 2, 3, 0xFF});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, 0);
    EXPECT_EQ(outcome->payload, (Bytes{1, 2, 3, 0xFF}));
}

TEST_F(Someip_loopback, InstanceOfferedAfterTheFirstSearchIsFoundByDiscovery)
{
    start_client();
    // This look-up comes before there is any server, so it must come back empty. The instance
    // found below can therefore only stem from an offer that arrived later.
    EXPECT_TRUE(find_echo(*client_).empty());
    start_server();
    EXPECT_TRUE(wait_for_echo(*client_, 5s));
}

TEST_F(Someip_loopback, OtherInstanceIdIsNotFound)
{
    start_server();
    start_client();
    // Waiting for instance 1 first shows that discovery has done its work. Without it, the empty
    // result for "7" could just mean that no offer had arrived yet.
    found_instance();
    EXPECT_TRUE(find_echo(*client_, "7").empty());
}

struct Reply_case {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique among the cases; GoogleTest rejects anything else.
    const char* name;
    // A binding id, not a wire id: the proxy side is called with it as it stands, while raw
    // messages carry the id plus one.
    std::uint16_t method_id;
    // The code as the proxy's handler gets it, which is not the return code on the wire. An
    // unknown method gives 0x82 here, while a raw client sees return code 0x03 for it.
    std::uint8_t expected_code;
    Bytes expected_payload;
};

// GoogleTest finds this overload through the namespace of the parameter type and uses it to show
// the case in its messages. Without it, the struct would be printed as raw bytes.
void PrintTo(const Reply_case& c, std::ostream* out) { *out << c.name; }

class Someip_reply_codes : public Someip_loopback, public ::testing::WithParamInterface<Reply_case> {};

TEST_P(Someip_reply_codes, ProxyGetsTheCodeTheSkeletonGave)
{
    start_server();
    start_client();
    const auto outcome = call(found_instance(), GetParam().method_id, {9});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, GetParam().expected_code);
    EXPECT_EQ(outcome->payload, GetParam().expected_payload);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Someip_reply_codes,
    ::testing::Values(Reply_case{"ApplicationErrorKeepsCodeAndPayload", method_fail, 2, {0, 0, 0, 1, 0x11}},
                      Reply_case{"UndecodableRequestIsNotOk", method_undecodable, 0x81, {}},
                      Reply_case{"UnknownMethod", 40, 0x82, {}}),
    [](const ::testing::TestParamInfo<Reply_case>& info) { return std::string(info.param.name); });

TEST_F(Someip_loopback, UnansweredCallTimesOutOnceAndLateReplyIsDropped)
{
    start_server();
    start_client();
    // The port is used directly, not through call(), because the recorder has to stay in place
    // after the first outcome to count a possible second invocation.
    tov::com::cpp_binding::proxy::Rport port(found_instance(), tov::com::connector::Service_interface_description{});
    Call_recorder recorder;
    const auto pending = port.send(method_silent, std::make_shared<Bytes>(), recorder.handler());
    ASSERT_NE(pending, nullptr);
    const auto outcome = recorder.wait(5s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, 0x86);

    // The server answers only now, after the client has already ended the call with 0x86.
    service_->answer_silent_calls();
    // A later call on the same connection proves the late answer has been read and dropped.
    const auto next = call(found_instance(), method_echo, {5});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->code, 0);
    // Had the late answer been matched to the ended call, its handler would have run a second time
    // and the count would be 2.
    EXPECT_EQ(recorder.invocations(), 1U);
}

TEST_F(Someip_loopback, CallRightAfterATimedOutOneIsSentAndGetsItsWholeTimeout)
{
    start_server();
    start_client();
    const auto handle = found_instance();
    const auto first = call(handle, method_silent, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->code, 0x86);
    // A server that was too slow once may answer the next call: it goes out and is waited for in full.
    const auto started = std::chrono::steady_clock::now();
    tov::com::cpp_binding::proxy::Rport port(handle, tov::com::connector::Service_interface_description{});
    Call_recorder second;
    port.send(method_silent, std::make_shared<Bytes>(), second.handler());
    // The count reaching 2 proves that the second request went out to the server, and the zero
    // invocations after it prove that the earlier timeout did not end the new call at once.
    ASSERT_TRUE(wait_until([&] { return service_->silent_calls() == 2U; }, 5s));
    EXPECT_EQ(second.invocations(), 0U);
    service_->answer_silent_calls();
    const auto answer = second.wait(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 0);
    // Less time than the request timeout has passed, so the call was ended by the answer and not
    // by the timer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, client_settings_.request_timeout);
    // The next one that stays unanswered times out after the whole timeout again, not at once.
    const auto third_started = std::chrono::steady_clock::now();
    const auto third = call(handle, method_silent, {});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->code, 0x86);
    EXPECT_GE(std::chrono::steady_clock::now() - third_started, client_settings_.request_timeout);
    // The third request reached the server as well: its timeout was a real wait for an answer, not
    // a refusal to send.
    EXPECT_EQ(service_->silent_calls(), 3U);
}

TEST_F(Someip_loopback, UnusedClientConnectionIsClosedAndTheNextCallOpensANewOne)
{
    client_settings_.client_idle_timeout = std::chrono::milliseconds(200);
    start_server();
    start_client();
    const auto handle = found_instance();
    // Counted after discovery but before the first call, so the TCP connection that the call opens
    // is not included. With 20 descriptors here, the count has to reach at least 22 after the call
    // and fall back to 20 or fewer once both ends are closed.
    const std::size_t before = open_descriptors();
    ASSERT_TRUE(call(handle, method_echo, {1}));
    EXPECT_GE(open_descriptors(), before + 2U);
    // Both ends go: the client closes, the server sees it.
    EXPECT_TRUE(wait_until([&] { return open_descriptors() <= before; }, 5s));
    // Availability follows the offer, not the TCP connection, so the closed connection must not
    // change the state. The call after it has to connect again by itself.
    EXPECT_EQ(handle.remote()->connection_state(), 2);
    const auto again = call(handle, method_echo, {2});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, 0);
}

TEST_F(Someip_loopback, ServerClosingAnIdleConnectionLeavesTheInstanceAvailable)
{
    // Here the server's idle limit is the short one, so the close comes from the far end and the
    // client has to cope with a connection it did not give up itself.
    server_settings_.idle_timeout = std::chrono::milliseconds(200);
    start_server();
    start_client();
    const auto handle = found_instance();
    const std::size_t before = open_descriptors();
    ASSERT_TRUE(call(handle, method_echo, {1}));
    EXPECT_TRUE(wait_until([&] { return open_descriptors() <= before; }, 5s));
    EXPECT_EQ(handle.remote()->connection_state(), 2);
    EXPECT_FALSE(find_echo(*client_).empty());
    const auto again = call(handle, method_echo, {2});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, 0);
}

TEST_F(Someip_loopback, StopOfferWithdrawsTheInstanceBeforeItsTtl)
{
    // Far longer than the 5 s waited below, so the instance can only vanish in time because of the
    // stop message and not because its offer ran out.
    server_settings_.offer_ttl_seconds = 60;
    start_server();
    start_client();
    const auto handle = found_instance();
    service_->stop_offer();
    EXPECT_TRUE(wait_until([&] { return find_echo(*client_).empty(); }, 5s));
    EXPECT_NE(handle.remote()->connection_state(), 2);
    // A handle kept from before the withdrawal stays usable as an object: the call ends through
    // its handler with 0xFF instead of throwing or running into the timeout.
    const auto outcome = call(handle, method_echo, {1});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, 0xFF);
}

TEST_F(Someip_loopback, OfferThatIsNotRenewedExpiresWithItsTtl)
{
    // A server that answers no FindService and, once found, stops without a word, as one that crashed: a server of
    // this runtime would answer the finds of the client's own look-ups and so renew its offer.
    Sd_server_script script;
    script.service_id = echo_service_id;
    script.address = server_address;
    script.tcp_port = flashtally::testing::free_port();
    // With a lifetime of 1 s and an offer every 200 ms, about five offers fall into each lifetime,
    // so the instance stays available as long as the peer runs. After the peer is destroyed, the
    // last offer runs out about a second later, well inside the 5 s wait.
    script.ttl = 1;
    script.cycle = 200ms;
    script.answers_finds = false;
    start_client();
    auto server = std::make_unique<Sd_server_peer>(sd_port_, script);
    const auto handle = found_instance();
    server.reset();
    EXPECT_TRUE(wait_until([&] { return find_echo(*client_).empty(); }, 5s));
    EXPECT_NE(handle.remote()->connection_state(), 2);
}

TEST_F(Someip_loopback, RuntimeShutdownEndsPendingCallWithConnectionLoss)
{
    start_server();
    start_client();
    tov::com::cpp_binding::proxy::Rport port(found_instance(), tov::com::connector::Service_interface_description{});
    Call_recorder recorder;
    port.send(method_silent, std::make_shared<Bytes>(), recorder.handler());
    // Makes sure the request is already with the server. Only then is the call pending on a live
    // connection when the server goes away, and 0xFF means the loss of that connection and not a
    // failure to send.
    ASSERT_TRUE(wait_until([&] { return service_->silent_calls() == 1U; }, 5s));
    // Same order as in TearDown(), whose own resets then find these pointers empty.
    service_.reset();
    component_.reset();
    const auto outcome = recorder.wait(5s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, 0xFF);
    EXPECT_EQ(recorder.invocations(), 1U);
}

// A call whose handler notes the thread it ran on.
struct Noted_call {
    // The handler may run on a runtime thread while the test polls, so code and thread are written
    // together under this lock and read under it.
    std::mutex mutex;
    boost::optional<std::uint8_t> code;
    std::thread::id thread;

    // The handler keeps a plain pointer to this object, so the object has to live until the call
    // has ended.
    tov::com::runtime::Remote_instance_if::Response_handler handler()
    {
        return [this](std::uint8_t answer, zel::com::runtime::Serialized_payload /*payload*/) {
            std::lock_guard<std::mutex> lock(mutex);
            code = answer;
            thread = std::this_thread::get_id();
        };
    }
    boost::optional<std::uint8_t> ended_with()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return code;
    }
    // Compares with the thread that asks, so it has to be called from the one that waited in
    // read_answer_here(). Before the call has ended there is no code and the result is false.
    bool ended_on_this_thread()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return code && thread == std::this_thread::get_id();
    }
};

enum class While_the_caller_reads { server_answers, server_goes, nothing_comes, client_shuts_down };

struct Own_answer_case {
    const char* name;
    While_the_caller_reads event;
    std::uint8_t code;
    // When true, the handler must have run on the waiting thread. False leaves the thread
    // unchecked; it does not demand another one.
    bool ends_on_the_caller;
    // The event comes after 100 ms; the call's timeout is 500 ms.
    std::chrono::milliseconds longest_wait;
};

std::ostream& operator<<(std::ostream& out, const Own_answer_case& c) { return out << c.name; }

class Someip_own_answer : public Someip_loopback, public ::testing::WithParamInterface<Own_answer_case> {};

// The thread that waits reads its call's answer off the connection itself; whatever ends the call instead ends its
// wait as well, and no later than the call's timeout.
TEST_P(Someip_own_answer, EndsTheWaitWithTheCall)
{
    start_server();
    start_client();
    tov::com::cpp_binding::proxy::Rport port(found_instance(), tov::com::connector::Service_interface_description{});
    // Connected by a first call: a connection still being made is read by the I/O thread.
    ASSERT_TRUE(call(found_instance(), method_echo, {1}));
    Noted_call noted;
    const auto pending = port.send(method_silent, std::make_shared<Bytes>(), noted.handler());
    ASSERT_NE(pending, nullptr);
    // The server must hold the call before the event thread starts its 100 ms, otherwise
    // answer_silent_calls() could run with nothing to answer.
    ASSERT_TRUE(wait_until([&] { return service_->silent_calls() == 1U; }, 5s));
    // Runs while the main thread is inside read_answer_here(). It resets members of the fixture,
    // which the main thread leaves alone until the join.
    std::thread event([&] {
        std::this_thread::sleep_for(100ms);
        switch (GetParam().event) {
        case While_the_caller_reads::server_answers:
            service_->answer_silent_calls();
            break;
        case While_the_caller_reads::server_goes:
            service_.reset();
            component_.reset();
            break;
        case While_the_caller_reads::nothing_comes:
            break;
        case While_the_caller_reads::client_shuts_down:
            // The handle and the call keep no runtime alive: this is its end.
            client_.reset();
            break;
        }
    });
    const auto started = std::chrono::steady_clock::now();
    // The limit given here is far beyond the call's own timeout, so what has to end the wait is
    // the end of the call. If only this limit did, the wait would last 10 s and miss each
    // longest_wait.
    pending->read_answer_here(started + 10s);
    const auto waited = std::chrono::steady_clock::now() - started;
    // Joined before the next ASSERT: a failing ASSERT returns from the function, and destroying a
    // thread that is still joinable terminates the process. The thread also uses the fixture's
    // members, which TearDown() resets.
    event.join();
    // A call the timer ends is ended by the I/O thread just after the wait gave up at the same deadline.
    ASSERT_TRUE(wait_until([&] { return noted.ended_with().has_value(); }, 2s));
    EXPECT_EQ(*noted.ended_with(), GetParam().code);
    if (GetParam().ends_on_the_caller) {
        EXPECT_TRUE(noted.ended_on_this_thread());
    }
    EXPECT_LT(waited, GetParam().longest_wait);
}

// The event comes at 100 ms and the call times out at 500 ms. A limit of 400 ms lies between the
// two, so a wait that overlooked the event and ended by timeout fails. The case without an event
// has to last the full 500 ms and gets 800 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, Someip_own_answer,
    ::testing::Values(Own_answer_case{"answer", While_the_caller_reads::server_answers, 0x00, true, 400ms},
                      Own_answer_case{"server_gone", While_the_caller_reads::server_goes, 0xFF, false, 400ms},
                      Own_answer_case{"timeout", While_the_caller_reads::nothing_comes, 0x86, false, 800ms},
                      Own_answer_case{"client_shutdown", While_the_caller_reads::client_shuts_down, 0xFF, false,
                                      400ms}),
    [](const ::testing::TestParamInfo<Own_answer_case>& info) { return std::string(info.param.name); });

TEST_F(Someip_loopback, WithAnotherCallOnItsWayTheRuntimeReadsTheAnswers)
{
    start_server();
    start_client();
    tov::com::cpp_binding::proxy::Rport port(found_instance(), tov::com::connector::Service_interface_description{});
    ASSERT_TRUE(call(found_instance(), method_echo, {1}));
    Noted_call first;
    Noted_call second;
    port.send(method_silent, std::make_shared<Bytes>(), first.handler());
    const auto pending = port.send(method_silent, std::make_shared<Bytes>(), second.handler());
    // Both requests must be under way before the wait is tried, since it is the other open call
    // that keeps this thread from reading the connection.
    ASSERT_TRUE(wait_until([&] { return service_->silent_calls() == 2U; }, 5s));
    const auto started = std::chrono::steady_clock::now();
    // Returns at once: reading here would end the other call's answer on this thread too.
    pending->read_answer_here(started + 10s);
    // The call is still unanswered at this point, so a return within 100 ms of a permitted 10 s
    // shows that the wait was declined and not satisfied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
    service_->answer_silent_calls();
    ASSERT_TRUE(wait_until([&] { return first.ended_with() && second.ended_with(); }, 5s));
    EXPECT_EQ(*first.ended_with(), 0);
    EXPECT_EQ(*second.ended_with(), 0);
    EXPECT_FALSE(second.ended_on_this_thread());
    // The connection is still good, for a caller that reads its answer itself as well once the I/O thread has let
    // go of it (it may still be at its last read of the answers above). The answer comes only while the caller
    // waits: one that came before would be the I/O thread's to read.
    bool read_here = false;
    // One attempt read on this thread is enough, but the call must end with code 0 in whichever
    // attempts are made. Two silent calls were made above, so attempt 1 waits for a count of 3,
    // attempt 2 for 4, and so on.
    for (std::size_t attempt = 1; attempt <= 5 && !read_here; ++attempt) {
        Noted_call next;
        const auto pending_next = port.send(method_silent, std::make_shared<Bytes>(), next.handler());
        std::thread answer([&] {
            if (wait_until([&] { return service_->silent_calls() == 2U + attempt; }, 5s)) {
                // Gives the main thread time to get into read_answer_here() before the answer is
                // sent.
                std::this_thread::sleep_for(50ms);
            }
            // Outside the if, so that whatever calls the server holds are answered even when the
            // expected count was not reached.
            service_->answer_silent_calls();
        });
        pending_next->read_answer_here(std::chrono::steady_clock::now() + 5s);
        // Joined before the ASSERT below, which would otherwise leave the function with a running
        // thread that refers to its locals.
        answer.join();
        ASSERT_TRUE(wait_until([&] { return next.ended_with().has_value(); }, 5s));
        EXPECT_EQ(*next.ended_with(), 0);
        read_here = next.ended_on_this_thread();
    }
    EXPECT_TRUE(read_here);
}

TEST_F(Someip_loopback, CallAfterClientShutdownEndsAtOnceWithNotAvailable)
{
    start_server();
    start_client();
    const auto handle = found_instance();
    client_.reset();
    EXPECT_EQ(handle.remote()->connection_state(), 0);
    Call_recorder recorder;
    handle.remote()->send(method_echo, std::make_shared<Bytes>(), recorder.handler());
    // Checked without waiting: with the runtime gone, the handler has to run inside send() itself.
    // That is also why a wait of 0 ms is enough to fetch the outcome.
    ASSERT_EQ(recorder.invocations(), 1U);
    EXPECT_EQ(recorder.wait(0ms)->code, 0xFF);
}

TEST_F(Someip_loopback, RequestNoReturnReachesTheBindingWithoutReplyAndGetsNoAnswer)
{
    start_server();
    Raw_someip_client raw(client_address, server_address, tcp_port_);
    raw.send(raw_message(echo_service_id, method_fire_forget + 1, 0x4242, 0x01, 1, 1, request_no_return, 0, {7}));
    // The probe's answer is the first thing on the connection: nothing answered the first message.
    EXPECT_TRUE(probe_answered(raw));
    // A call without an answer leaves no sign on the connection that it was carried out, so its
    // arrival has to be awaited at the service.
    ASSERT_TRUE(wait_until([&] { return service_->fire_forget_calls() == 1U; }, 5s));
    EXPECT_TRUE(service_->fire_forget_without_reply());
}

struct Check_case {
    const char* name;
    std::uint16_t service_id;
    std::uint16_t method_id;
    std::uint8_t protocol_version;
    std::uint8_t interface_version;
    std::uint8_t message_type;
    // An int, so that it can hold -1 beside the whole range of a return code byte.
    int expected_return_code;  // -1: no answer
};

void PrintTo(const Check_case& c, std::ostream* out) { *out << c.name; }

class Someip_receiver_checks : public Someip_loopback, public ::testing::WithParamInterface<Check_case> {};

TEST_P(Someip_receiver_checks, AnswersOrDropsAsTheHeaderDeserves)
{
    start_server();
    Raw_someip_client raw(client_address, server_address, tcp_port_);
    const Check_case& c = GetParam();
    const Bytes sent = raw_message(c.service_id, c.method_id, 0x1234, 0x0042, c.protocol_version,
                                   c.interface_version, c.message_type, 0, {1, 2});
    raw.send(sent);
    if (c.expected_return_code >= 0) {
        const auto answer = raw.receive(5s);
        ASSERT_TRUE(answer);
        // Just the 16 header bytes: the two payload bytes of the request are not sent back with an
        // error.
        ASSERT_EQ(answer->size(), 16U);
        // Message id, request id and interface version are copied.
        EXPECT_EQ(Bytes(answer->begin(), answer->begin() + 4), Bytes(sent.begin(), sent.begin() + 4));
        EXPECT_EQ(Bytes(answer->begin() + 8, answer->begin() + 12), Bytes(sent.begin() + 8, sent.begin() + 12));
        // In WrongInterfaceVersion this is the refused version 2 from the request, not version 1
        // which the service accepts.
        EXPECT_EQ((*answer)[13], c.interface_version);
        EXPECT_EQ((*answer)[14], error);
        EXPECT_EQ((*answer)[15], c.expected_return_code);
    }
    // For the cases with -1 this is the real check. An answer to the message above would be read
    // first and carry 0x42 in its session byte, not 0x99. For the others it shows that a refused
    // message leaves the connection open.
    EXPECT_TRUE(probe_answered(raw));
}

// The first six cases differ from a valid request in a single field, so the expected code can be
// traced to it. Method 0x0100 is refused with 0x03 as a request but stays unanswered as a
// notification or fire-and-forget message: there the type decides, not the unknown method.
INSTANTIATE_TEST_SUITE_P(
    Checks, Someip_receiver_checks,
    ::testing::Values(Check_case{"WrongProtocolVersion", echo_service_id, wire_echo, 2, 1, request, 0x07},
                      Check_case{"UnknownService", 0x1111, wire_echo, 1, 1, request, 0x02},
                      Check_case{"WrongInterfaceVersion", echo_service_id, wire_echo, 1, 2, request, 0x08},
                      Check_case{"UnknownMethod", echo_service_id, 0x0100, 1, 1, request, 0x03},
                      Check_case{"MethodIdZeroIsUnknown", echo_service_id, 0x0000, 1, 1, request, 0x03},
                      Check_case{"TpRequestIsWrongMessageType", echo_service_id, wire_echo, 1, 1, 0x20, 0x0A},
                      Check_case{"NotificationIsNotAnswered", echo_service_id, 0x0100, 1, 1, notification, -1},
                      Check_case{"FireAndForgetIsNotAnswered", echo_service_id, 0x0100, 1, 1, request_no_return, -1},
                      Check_case{"ErrorIsNotAnswered", echo_service_id, wire_echo, 1, 1, error, -1},
                      Check_case{"ResponseIsNotAnswered", echo_service_id, wire_echo, 1, 1, response, -1}),
    [](const ::testing::TestParamInfo<Check_case>& info) { return std::string(info.param.name); });

struct Bad_header_case {
    const char* name;
    // The length field counts what follows it: 8 more header bytes plus the payload. 7 is
    // therefore the largest value too small for a header, and 1024 + 9 announces a payload of 1025
    // bytes, one above the limit set in the test.
    std::uint32_t length;
};

void PrintTo(const Bad_header_case& c, std::ostream* out) { *out << c.name; }

class Someip_bad_headers : public Someip_loopback, public ::testing::WithParamInterface<Bad_header_case> {};

TEST_P(Someip_bad_headers, CloseOnlyTheirOwnConnection)
{
    server_settings_.max_message_size = 1024;
    start_server();
    // Opened before the faulty one, so that the probe on it later shows an existing connection
    // surviving its neighbour's close.
    Raw_someip_client good(client_address, server_address, tcp_port_);
    Raw_someip_client bad(client_address, server_address, tcp_port_);
    Bytes header = raw_message(echo_service_id, wire_echo, 1, 1, 1, 1, request, 0);
    // Overwrites the length in bytes 4 to 7, most significant byte first. For 1033 that gives 00
    // 00 04 09.
    header[4] = static_cast<std::uint8_t>(GetParam().length >> 24);
    header[5] = static_cast<std::uint8_t>(GetParam().length >> 16);
    header[6] = static_cast<std::uint8_t>(GetParam().length >> 8);
    header[7] = static_cast<std::uint8_t>(GetParam().length);
    bad.send(header);
    EXPECT_TRUE(bad.closed_by_server(5s));
    EXPECT_TRUE(probe_answered(good));
    // A new connection is served as well.
    Raw_someip_client again(client_address, server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(again));
}

INSTANTIATE_TEST_SUITE_P(Headers, Someip_bad_headers,
                         ::testing::Values(Bad_header_case{"LengthZero", 0}, Bad_header_case{"LengthSeven", 7},
                                           Bad_header_case{"PayloadAboveLimit", 1024 + 9},
                                           Bad_header_case{"LengthAllOnes", 0xFFFFFFFF}),
                         [](const ::testing::TestParamInfo<Bad_header_case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Someip_loopback, RandomByteStreamsNeverStopTheServer)
{
    server_settings_.max_message_size = 1024;
    start_server();
    // The fixed seed makes mt19937 produce the same numbers in each run, so a failure can be
    // repeated.
    std::mt19937 random(20261218);
    for (int connection = 0; connection < 40; ++connection) {
        Raw_someip_client noise(client_address, server_address, tcp_port_);
        // Between 64 and 575 bytes, in any case longer than one header.
        Bytes bytes(64 + random() % 512);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        // Some streams start with our service's id, so that they get past the first check.
        if (connection % 2 == 0) {
            bytes[0] = static_cast<std::uint8_t>(echo_service_id >> 8);
            bytes[1] = static_cast<std::uint8_t>(echo_service_id & 0xFF);
        }
        // The server may close the connection while the bytes are still being sent. That is an
        // acceptable reaction to noise, so the exception does not fail the test; what counts is
        // the fresh connection served at the end.
        try {
            noise.send(bytes);
        } catch (const std::runtime_error&) {
            // Closed by the server already.
        }
    }
    Raw_someip_client probe(client_address, server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(probe));
}

TEST_F(Someip_loopback, PayloadAtTheLimitIsServed)
{
    server_settings_.max_message_size = 1024;
    start_server();
    Raw_someip_client raw(client_address, server_address, tcp_port_);
    // The limit applies to the payload alone: with 1024 bytes of it the length field says 1032 and
    // the whole message has 1040 bytes, yet it has to be served.
    raw.send(raw_message(echo_service_id, wire_echo, 1, 7, 1, 1, request, 0, Bytes(1024, 0x5A)));
    const auto answer = raw.receive(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), 16U + 1024U);
    EXPECT_EQ((*answer)[14], response);
}

TEST_F(Someip_loopback, NewcomerAtTheLimitTakesThePlaceOfTheLongestIdleConnection)
{
    server_settings_.max_connections = 2;
    start_server();
    Raw_someip_client oldest(client_address, server_address, tcp_port_);
    // An answered probe shows that the server has accepted this connection and fixes the order of
    // idleness: this one was last active before the next one even connects.
    EXPECT_TRUE(probe_answered(oldest));
    Raw_someip_client younger(client_address, server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(younger));
    Raw_someip_client newcomer(client_address, server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(newcomer));
    EXPECT_TRUE(oldest.closed_by_server(5s));
    EXPECT_TRUE(probe_answered(younger));
}

TEST_F(Someip_loopback, ConnectionWithACallInProcessingIsNotEvicted)
{
    server_settings_.max_connections = 1;
    start_server();
    Raw_someip_client busy(client_address, server_address, tcp_port_);
    busy.send(raw_message(echo_service_id, method_silent + 1, 0x4242, 0x01, 1, 1, request, 0));
    // The call must be in processing before the newcomer connects. Until then the only connection
    // would count as idle and could be the one to go.
    ASSERT_TRUE(wait_until([&] { return service_->silent_calls() == 1U; }, 5s));
    Raw_someip_client newcomer(client_address, server_address, tcp_port_);
    // With the single place held by a busy connection, it is the newcomer that is turned away.
    EXPECT_TRUE(newcomer.closed_by_server(5s));
    service_->answer_silent_calls();
    EXPECT_TRUE(busy.receive(5s));
}

TEST_F(Someip_loopback, SourceAboveItsConnectionLimitLosesItsOwnLongestIdleConnection)
{
    server_settings_.max_connections_per_source = 2;
    start_server();
    // A third loopback address makes this a source of its own. It has been idle for longer than
    // the others, so its survival shows that the place is taken from the source that went above
    // its limit.
    Raw_someip_client other_source("127.20.0.3", server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(other_source));
    Raw_someip_client first(client_address, server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(first));
    Raw_someip_client second(client_address, server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(second));
    Raw_someip_client third(client_address, server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(third));
    EXPECT_TRUE(first.closed_by_server(5s));
    EXPECT_TRUE(probe_answered(other_source));
    EXPECT_TRUE(probe_answered(second));
}

// The thread that answered may take its time to let the call go: the peer has its answer, so its connection is idle
// from then on and makes room for a newcomer at once.
TEST_F(Someip_loopback, AnsweredConnectionMakesRoomWhileTheThreadThatAnsweredStillHoldsTheCall)
{
    // With room for one connection, the newcomer can be served only if the answered one counts as
    // idle although its method has not returned.
    server_settings_.max_connections_per_source = 1;
    start_server();
    Raw_someip_client answered(client_address, server_address, tcp_port_);
    answered.send(raw_message(echo_service_id, method_echo_then_hold + 1, 0x4242, 1, 1, 1, request, 0, {1}));
    ASSERT_TRUE(answered.receive(5s));
    ASSERT_TRUE(wait_until([&] { return service_->held_calls() == 1U; }, 5s));
    Raw_someip_client newcomer(client_address, server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(newcomer));
    EXPECT_TRUE(answered.closed_by_server(5s));
    service_->release_held_calls();
}

struct Deadline_case {
    const char* name;
    Bytes sent;  // bytes the client sends, then nothing
};

void PrintTo(const Deadline_case& c, std::ostream* out) { *out << c.name; }

class Someip_connection_deadlines : public Someip_loopback, public ::testing::WithParamInterface<Deadline_case> {};

TEST_P(Someip_connection_deadlines, CloseTheConnectionAndServeOthers)
{
    // Both limits are short so that a case ends well within the 5 s, whether its connection stalls
    // between messages or in the middle of one.
    server_settings_.idle_timeout = std::chrono::milliseconds(300);
    server_settings_.receive_timeout = std::chrono::milliseconds(300);
    start_server();
    Raw_someip_client stalled(client_address, server_address, tcp_port_);
    if (!GetParam().sent.empty()) {
        stalled.send(GetParam().sent);
    }
    EXPECT_TRUE(stalled.closed_by_server(5s));
    Raw_someip_client polite(client_address, server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(polite));
}

// The half header stops after 7 of 16 bytes, inside the length field, so the server cannot yet
// know how much is to follow.
INSTANTIATE_TEST_SUITE_P(
    Stalls, Someip_connection_deadlines,
    ::testing::Values(Deadline_case{"IdleFromTheStart", {}},
                      Deadline_case{"IdleAfterAnAnsweredRequest",
                                    raw_message(echo_service_id, wire_echo, 1, 1, 1, 1, request, 0, {1})},
                      Deadline_case{"HeaderHalfSent", Bytes{0x7E, 0x57, 0x00, 0x01, 0x00, 0x00, 0x00}},
                      Deadline_case{"PayloadHalfSent", [] {
                                        Bytes bytes = raw_message(echo_service_id, wire_echo, 1, 1, 1, 1, request, 0,
                                                                  Bytes(64, 0x11));
                                        // Leaves the 16 header bytes and 24 of the 64 payload
                                        // bytes, while the length field still announces all 64.
                                        bytes.resize(40);
                                        return bytes;
                                    }()}),
    [](const ::testing::TestParamInfo<Deadline_case>& info) { return std::string(info.param.name); });

TEST_F(Someip_loopback, SenderOfOneByteASecondIsClosedAtTheReceiveTimeout)
{
    // The request has 17 bytes, so at one byte per 500 ms it would take more than 8 s to arrive
    // whole. The limit of 1500 ms is reached after the first few bytes.
    server_settings_.receive_timeout = std::chrono::milliseconds(1500);
    start_server();
    Raw_someip_client trickle(client_address, server_address, tcp_port_);
    const Bytes request_bytes = raw_message(echo_service_id, wire_echo, 1, 1, 1, 1, request, 0, {1});
    bool closed = false;
    // Activity every 500 ms keeps no connection open: the message has to arrive whole in time.
    for (std::size_t at = 0; at < request_bytes.size() && !closed; ++at) {
        try {
            trickle.send(Bytes{request_bytes[at]});
        } catch (const std::runtime_error&) {
            // A send that fails means the server has already closed the connection, which is the
            // outcome looked for.
            closed = true;
        }
        // This wait is also the pause between two bytes. It is skipped when the send has already
        // shown the close.
        closed = closed || trickle.closed_by_server(500ms);
    }
    EXPECT_TRUE(closed);
    Raw_someip_client polite(client_address, server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(polite));
}

TEST_F(Someip_loopback, PipelinedRequestsAreReadOnlyUpToTheBoundAndOthersAreStillServed)
{
    server_settings_.max_requests_per_connection = 4;
    start_server();
    Raw_someip_client flood(client_address, server_address, tcp_port_);
    Bytes burst;
    for (std::uint16_t session = 1; session <= 200; ++session) {
        const Bytes one = raw_message(echo_service_id, method_silent + 1, 0x4242, session, 1, 1, request, 0);
        burst.insert(burst.end(), one.begin(), one.end());
    }
    // The 200 requests go out in one piece, so it is the server's bound and not the sender's pace
    // that limits how many are taken.
    flood.send(burst);
    ASSERT_TRUE(wait_until([&] { return service_->silent_calls() == 4U; }, 5s));
    Raw_someip_client polite(client_address, server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(polite));
    // Checked again after a full exchange on another connection, during which the server had time
    // to read on. The count must still be 4.
    EXPECT_EQ(service_->silent_calls(), 4U);
    // Answered requests make room for as many more.
    service_->answer_silent_calls();
    // The next four are held in turn, so the count comes to rest at 4 + 4 = 8 and the comparison
    // for equality cannot be overtaken.
    EXPECT_TRUE(wait_until([&] { return service_->silent_calls() == 8U; }, 5s));
}

TEST_F(Someip_loopback, QueuedRequestsOfAClosedConnectionAreDroppedUnprocessed)
{
    // A single pool thread, so one held call is enough to keep the later requests queued.
    server_settings_.pool_size = 1;
    start_server();
    Raw_someip_client holder(client_address, server_address, tcp_port_);
    holder.send(raw_message(echo_service_id, method_hold + 1, 0x4242, 1, 1, 1, request, 0, {1}));
    ASSERT_TRUE(wait_until([&] { return service_->held_calls() == 1U; }, 5s));
    // Three requests queue behind the held call; the header after them closes their connection.
    Raw_someip_client gone(client_address, server_address, tcp_port_);
    Bytes burst;
    for (std::uint16_t session = 1; session <= 3; ++session) {
        const Bytes one = raw_message(echo_service_id, wire_echo, 0x4242, session, 1, 1, request, 0, {2});
        burst.insert(burst.end(), one.begin(), one.end());
    }
    Bytes untrustworthy = raw_message(echo_service_id, wire_echo, 0x4242, 4, 1, 1, request, 0);
    // Without payload the length is 8 and fits in its last byte, so clearing that byte makes the
    // whole field 0.
    untrustworthy[7] = 0x00;  // length 0
    burst.insert(burst.end(), untrustworthy.begin(), untrustworthy.end());
    gone.send(burst);
    // The connection has to be gone before the held call is released. Otherwise the pool thread
    // could take the queued requests while their connection was still open.
    ASSERT_TRUE(gone.closed_by_server(5s));

    service_->release_held_calls();
    EXPECT_TRUE(holder.receive(5s));
    // The one pool thread takes the calls in order: the witness's answer comes after the dropped three.
    Raw_someip_client witness(client_address, server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(witness));
    // The one echo is the witness's probe. Had the three queued requests been processed, the count
    // would be 4.
    EXPECT_EQ(service_->echo_calls(), 1U);
}

TEST_F(Someip_loopback, PeerThatNeverReadsItsRepliesIsDisconnected)
{
    server_settings_.max_message_size = 1024;
    // Its replies wait unsent, so it is read no further and idle as far as the server is concerned.
    server_settings_.idle_timeout = std::chrono::milliseconds(500);
    start_server();
    Raw_someip_client greedy(client_address, server_address, tcp_port_);
    // The type is written as 0x00 because the local variable hides the constant of the same name,
    // even within its own initialiser.
    const Bytes request = raw_message(echo_service_id, wire_echo, 1, 1, 1, 1, 0x00, 0, Bytes(1024, 0x33));
    bool refused = false;
    // Far more replies than the 1 MiB write limit and the socket buffers hold.
    for (int sent = 0; sent < 40000 && !refused; ++sent) {
        try {
            greedy.send(request);
        } catch (const std::runtime_error&) {
            refused = true;
        }
    }
    // The close shows itself in one of two ways: a send fails during the loop, or the connection
    // is found closed afterwards.
    EXPECT_TRUE(refused || greedy.closed_by_server(5s));
    Raw_someip_client polite(client_address, server_address, tcp_port_);
    EXPECT_TRUE(probe_answered(polite));
}

TEST(Someip_component, ProductComponentRunsTheManifestsRuntimeOneAtATime)
{
    tov::com::runtime::Component_singleton component(false, "");
    // Nobody offers this service, so the look-up succeeds with an empty result. A service missing
    // from the settings would throw instead, as UndeployedServiceIsRejected shows.
    EXPECT_TRUE(tov::com::runtime::Component_singleton::get_service_finder()
                    .find(zel::com::runtime::Service_id("zel::persistency::statistics"),
                          zel::com::runtime::Instance_id("0x7FFE"))
                    .empty());
    EXPECT_GE(tov::com::runtime::Component_singleton::get_thread_pool_factory().get_thread_pool(1).num_threads(), 1U);
    // The first component is still in scope here, and that is what makes the second constructor
    // throw.
    EXPECT_THROW(tov::com::runtime::Component_singleton(false, ""), std::logic_error);
}

TEST_F(Someip_loopback, UndeployedServiceIsRejected)
{
    start_client();
    // A service the settings do not know is an error of the caller and throws, unlike an unknown
    // instance of a known service, for which the look-up just finds nothing.
    EXPECT_THROW(client_->service_finder().find(zel::com::runtime::Service_id("no::such::service"),
                                                zel::com::runtime::Instance_id("1")),
                 std::invalid_argument);
    // The service name is a configured one here, so the instance id is what gets rejected.
    EXPECT_THROW(client_->check_provided(zel::com::runtime::Service_id(echo_service_name),
                                         zel::com::runtime::Instance_id("unnamed")),
                 std::invalid_argument);
}

}  // namespace
}  // namespace test
}  // namespace flashtally
