// The DoIP gateway against testers that do not play by the rules and against tables it cannot serve. Every case
// where the gateway runs ends with reads of a well-behaved tester, each answered within read_limit.
#include "test/doip/raw_tester.hpp"
#include "test/e2e/gateway_fixture.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

using flashtally::testing::Raw_tester;

// One read: connection, routing activation, the request and its answer. The gateway's P2* is 5 s.
constexpr seconds read_limit{10};
constexpr std::uint16_t tester_address = 0x0E80;
constexpr const char* activated = "02 fd 00 06 00 00 00 09 0e 80 10 00 10 00 00 00 00";
constexpr const char* read_17f2 = "02 fd 80 01 00 00 00 07 0e 80 10 00 22 17 f2";
constexpr const char* ack = "02 fd 80 02 00 00 00 05 10 00 0e 80 00";
constexpr const char* pending = "02 fd 80 01 00 00 00 07 10 00 0e 80 7f 22 78";
// The positive response to DID 0x17F2 without its one data byte.
constexpr const char* answered_17f2 = "02 fd 80 01 00 00 00 08 10 00 0e 80 62 17 f2";

class Hostile_gateway_test : public Gateway_e2e_test {
protected:
    // A tester's whole read of DID 0x17F2 on a connection of its own; the answer's frame, or what came instead.
    std::string tester_read() const
    {
        Raw_tester tester(doip_port);
        const std::string activation = tester.activate(tester_address);
        if (activation != activated) {
            return "activation: " + activation;
        }
        tester.send(read_17f2);
        const std::string acknowledge = tester.receive(read_limit);
        if (acknowledge != ack) {
            return "acknowledge: " + acknowledge;
        }
        std::string response = tester.receive(read_limit);
        while (response == pending) {
            response = tester.receive(read_limit);
        }
        return response;
    }

};

// Keeps one TCP connection to the port open that never sends a byte, and opens a new one whenever the gateway
// closes it, until stopped.
class Idle_connection {
public:
    explicit Idle_connection(std::uint16_t port) : thread_([this, port] { hold(port); }) {}
    ~Idle_connection()
    {
        stop_ = true;
        thread_.join();
    }
    Idle_connection(const Idle_connection&) = delete;
    Idle_connection& operator=(const Idle_connection&) = delete;

    std::size_t opened() const { return opened_; }

private:
    void hold(std::uint16_t port)
    {
        sockaddr_in gateway{};
        gateway.sin_family = AF_INET;
        gateway.sin_port = htons(port);
        gateway.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        while (!stop_) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) {
                return;
            }
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&gateway), sizeof(gateway)) == 0) {
                ++opened_;
                // Until the gateway closes it: readable with nothing to read.
                pollfd entry{fd, POLLIN, 0};
                while (!stop_ && ::poll(&entry, 1, 50) == 0) {
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::close(fd);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> opened_{0};
    std::thread thread_;
};

// Four connections that never activate routing, reopened at once whenever closed, while a tester reads fifty times:
// the socket slots belong to activated testers, and the connections waiting for activation give way to newcomers.
TEST_F(Hostile_gateway_test, ConnectionsThatNeverActivateLockNoTesterOut)
{
    ASSERT_NO_FATAL_FAILURE(start_all(two_apps, {}));
    std::vector<std::unique_ptr<Idle_connection>> idle;
    for (int index = 0; index < 4; ++index) {
        idle.push_back(std::make_unique<Idle_connection>(doip_port));
    }
    const auto all_open = [&idle] {
        return std::all_of(idle.begin(), idle.end(), [](const auto& connection) { return connection->opened() > 0; });
    };
    const auto held = Clock::now() + seconds(5);
    while (Clock::now() < held && !all_open()) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_TRUE(all_open());

    for (int read = 0; read < 50; ++read) {
        const auto started = Clock::now();
        const std::string answer = tester_read();
        EXPECT_EQ(answer.substr(0, std::string(answered_17f2).size()), answered_17f2) << "read " << read;
        EXPECT_LT(Clock::now() - started, read_limit) << "read " << read;
    }
    idle.clear();
}

struct Bad_table_case {
    const char* name;
    const char* instance;
    const char* fault;
};

class Hostile_gateway_table : public Hostile_gateway_test, public ::testing::WithParamInterface<Bad_table_case> {};

// A DID whose instance no read could reach ends the start at once with a message that names the table and the DID.
TEST_P(Hostile_gateway_table, EndsTheStartNamingTheEntry)
{
    const std::string table = temp.path() + "/doip.json";
    write_file(table, R"({"dids": [{"did": "0x17F2",
        "service": "quon::services::diag::d_17f2::DataIdentifier_EMMCBudgetExceedance", "instance": "1"},
        {"did": "0x17F0", "service": "quon::services::diag::d_17f0::DataIdentifier_FlashTally",
         "instance": ")" + std::string(GetParam().instance) + "\"}]}");

    const Run_result run = run_to_end(gateway_command({"--config", table}), temp.path() + "/doip.out", seconds(10));

    EXPECT_EQ(run.exit_status, 1) << run.output;
    EXPECT_NE(run.output.find("flashtally-doip cannot run: DID table " + table + ": DID 0x17F0: " + GetParam().fault),
              std::string::npos)
        << run.output;
}

INSTANTIATE_TEST_SUITE_P(Instances, Hostile_gateway_table,
                         ::testing::Values(Bad_table_case{"out_of_range", "70000",
                                                          "instance id \"70000\" is outside 1..0xFFFE"},
                                           Bad_table_case{"zero", "0", "instance id \"0\" is outside 1..0xFFFE"},
                                           Bad_table_case{"unknown_name", "front_ecu",
                                                          "instance id \"front_ecu\" is not in the deployment "
                                                          "manifest"}),
                         [](const ::testing::TestParamInfo<Bad_table_case>& info) {
                             return std::string(info.param.name);
                         });

class Hostile_gateway_signal : public Hostile_gateway_test, public ::testing::WithParamInterface<int> {};

// Each stop signal ends the gateway in order, with exit status 0, after it has answered a read.
TEST_P(Hostile_gateway_signal, StopsTheGatewayInOrder)
{
    ASSERT_NO_FATAL_FAILURE(start_all(two_apps, {}));
    EXPECT_EQ(tester_read().substr(0, std::string(answered_17f2).size()), answered_17f2);

    gateway->send_signal(GetParam());
    const std::optional<int> status = gateway->wait_for_exit(seconds(10));
    ASSERT_TRUE(status.has_value()) << "flashtally-doip did not end on signal " << GetParam();
    EXPECT_EQ(*status, 0);
    const std::vector<std::string> lines = gateway->output_lines();
    EXPECT_TRUE(find_line(lines, "Stopping on signal " + std::to_string(GetParam())).has_value());
    EXPECT_TRUE(find_line(lines, "DoIP gateway stopped").has_value());
}

INSTANTIATE_TEST_SUITE_P(Signals, Hostile_gateway_signal, ::testing::Values(SIGTERM, SIGINT, SIGABRT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? std::string("SIGTERM")
                                    : info.param == SIGINT ? std::string("SIGINT")
                                                           : std::string("SIGABRT");
                         });

}  // namespace
}  // namespace e2e
}  // namespace flashtally
