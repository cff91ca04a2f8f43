// Hostile peers against the real daemon's communication runtime: a flooded offer table, forged withdrawals, a third
// party offering and withdrawing the statistics service, held and trickling connections, pipelined and unread
// request floods, and a stop with a backlog while the statistics service is silent. Every case ends with a
// diagnostic readout that must be answered within answer_limit (the stop case: with the daemon's exit within two
// statistics timeouts and a second). Loopback addresses only; the test's own SD port; every loop bounded in count
// and time.
#include "platform/com/src/sd_message.hpp"
#include "test/e2e/daemon_fixture.hpp"
#include "test/platform_com/raw_someip_client.hpp"
#include "test/platform_com/sd_socket.hpp"
#include "test/support/free_port.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;
using flashtally::test::Raw_someip_client;
using flashtally::test::Sd_socket;
using tov::com::someip::Sd_endpoint;
using tov::com::someip::Sd_message;
using tov::com::someip::Sd_service_entry;

// How long a readout may take at most while the daemon is under attack. The tools wait 10 s for an answer.
constexpr seconds answer_limit{10};
constexpr std::uint16_t statistics_service = 0x5354;
constexpr const char* pm_address = "127.0.0.5";  // where the fixture starts the simulator
constexpr const char* service_17f0 = "quon::services::diag::d_17f0::DataIdentifier_FlashTally";

std::uint32_t address_value(const std::string& text)
{
    in_addr address{};
    ::inet_pton(AF_INET, text.c_str(), &address);
    return ntohl(address.s_addr);
}

// Port 9 of the address: nothing listens there, a made-up endpoint.
Sd_service_entry statistics_offer(std::uint16_t instance, std::uint32_t ttl, const std::string& address)
{
    return flashtally::test::offer_entry(statistics_service, instance, ttl, address.c_str(), 9);
}

// A Read of DID 0x17F0 as it travels: wire method 2, an empty argument map behind its 4-byte length field.
Bytes read_request(std::uint16_t session)
{
    return flashtally::test::raw_message(flash_tally_service, 0x0002, 0x4242, session, 1, 1, 0x00, 0, {0, 0, 0, 0});
}

Bytes read_requests(std::size_t count)
{
    Bytes burst;
    burst.reserve(count * 20U);
    for (std::size_t index = 0; index < count; ++index) {
        const Bytes one = read_request(static_cast<std::uint16_t>(1U + index % 0xFFFEU));
        burst.insert(burst.end(), one.begin(), one.end());
    }
    return burst;
}

// Runs the body on a thread of its own until the test stops it (at the latest when the object goes).
class Background {
public:
    explicit Background(std::function<void(const std::atomic<bool>& stop)> body)
        : thread_([this, body = std::move(body)] { body(stop_); })
    {
    }
    ~Background() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Hostile_runtime_test : public Daemon_e2e_test {
protected:
    void SetUp() override
    {
        Daemon_e2e_test::SetUp();
        did_port = flashtally::testing::free_port();
        edit_daemon_manifest([this](nlohmann::json& manifest) {
            // A fixed port, so that raw clients reach DID 0x17F0 without discovery.
            manifest["services"][service_17f0]["tcp_port"] = did_port;
        });
    }

    void start_service_and_daemon()
    {
        write_config(standard_config());
        start_pm_sim(two_apps);
        start_daemon();
        ASSERT_TRUE(notify->wait_for("READY=1", seconds(60))) << "no READY=1";
    }

    void restart_pm_sim()
    {
        pm_sim->send_signal(SIGTERM);
        ASSERT_TRUE(pm_sim->wait_for_exit(seconds(10)).has_value());
        pm_sim.reset();
        start_pm_sim(two_apps);
    }

    // A readout of DID 0x17F0 as a diagnostic client makes it, answered within the limit.
    void expect_read_answered(const std::string& during)
    {
        const Run_result result = diag_within({"read", "17f0"}, answer_limit);
        EXPECT_EQ(result.exit_status, 0) << during << ": " << result.output;
    }

    // The same once the daemon can answer again (a restarted statistics service has to offer itself first):
    // readouts until one is answered, all within the limit.
    void expect_read_answered_again(const std::string& during)
    {
        const auto deadline = Clock::now() + answer_limit;
        Run_result result;
        while (Clock::now() < deadline) {
            result = diag_within({"read", "17f0"},
                                 std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
            if (result.exit_status == 0) {
                return;
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        ADD_FAILURE() << during << ": no answer within " << answer_limit.count() << " s: " << result.output;
    }

    Run_result diag_within(const std::vector<std::string>& arguments, std::chrono::milliseconds limit)
    {
        std::vector<std::string> command{FLASHTALLY_DIAG_BINARY, "--manifest", manifest_path, "--instance", "1"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return run_to_end(command, temp.path() + "/diag.out", limit);
    }

    std::unique_ptr<Raw_someip_client> connect_to_17f0(const std::string& from) const
    {
        return std::make_unique<Raw_someip_client>(from, "127.0.0.1", did_port);
    }

    std::uint16_t did_port{0};
};

// --- Service discovery: a full offer table and forged withdrawals ---------------------------------------------

struct Sd_case {
    const char* name;
    bool forged;  // forged StopOffers and reboots naming the statistics service's SD endpoint, 20 a second
};

void PrintTo(const Sd_case& c, std::ostream* out) { *out << c.name; }

class Hostile_sd : public Hostile_runtime_test, public ::testing::WithParamInterface<Sd_case> {
protected:
    // 4 200 offers of the statistics service, instances 100-4299, TTL 0xFFFFFF, from 20 addresses.
    void flood_the_offer_table()
    {
        std::uint16_t session = 1;
        std::uint16_t instance = 100;
        for (int index = 0; index < 20; ++index) {
            const std::string address = "127.30.0." + std::to_string(index + 1);
            const Sd_socket flooder(sd_port, address.c_str());
            for (int datagram = 0; datagram < 7; ++datagram) {
                std::vector<Sd_service_entry> entries;
                for (int entry = 0; entry < 30; ++entry) {
                    entries.push_back(statistics_offer(instance++, 0xFFFFFF, address));
                }
                Sd_message message;
                message.session_id = session++;
                message.reboot = true;
                message.entries = std::move(entries);
                flooder.multicast(message);
            }
        }
    }

    // StopOffers of instance 1 and reboot-flagged messages from other addresses, each carrying an SD endpoint
    // option that names the simulator's own SD endpoint.
    std::unique_ptr<Background> forge()
    {
        const Sd_endpoint simulator{address_value(pm_address), sd_port, tov::com::someip::l4_protocol::udp};
        const std::uint16_t port = sd_port;
        return std::make_unique<Background>([simulator, port](const std::atomic<bool>& stop) {
            const Sd_socket stopper(port, "127.31.0.1");
            const Sd_socket rebooter(port, "127.31.0.2");
            std::uint16_t session = 1;
            // At most a minute's worth, 20 datagrams a second.
            for (int round = 0; round < 600 && !stop; ++round) {
                Sd_message withdrawal;
                withdrawal.session_id = session;
                withdrawal.entries = {statistics_offer(1, 0, pm_address)};
                withdrawal.has_sd_endpoint = true;
                withdrawal.sd_endpoint = simulator;
                stopper.multicast(withdrawal);
                Sd_message reboot;
                reboot.session_id = 1;
                reboot.reboot = true;
                reboot.entries = {statistics_offer(static_cast<std::uint16_t>(5000 + round % 100), 3, "127.31.0.2")};
                reboot.has_sd_endpoint = true;
                reboot.sd_endpoint = simulator;
                rebooter.multicast(reboot);
                session = static_cast<std::uint16_t>(session % 0xFFFE + 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
};

TEST_P(Hostile_sd, StatisticsServiceStaysReachableAndIsFoundAgainAfterItsRestart)
{
    ASSERT_NO_FATAL_FAILURE(start_service_and_daemon());
    expect_read_answered("before the flood");
    flood_the_offer_table();
    std::unique_ptr<Background> forger = GetParam().forged ? forge() : nullptr;
    for (int read = 0; read < 3; ++read) {
        expect_read_answered("table flooded");
    }
    ASSERT_NO_FATAL_FAILURE(restart_pm_sim());
    // Offers nobody asked for still fill the table: the restarted service is the one the daemon looks for.
    flood_the_offer_table();
    expect_read_answered_again("statistics service restarted");
    if (forger) {
        forger->stop();
    }
    stop_daemon_expecting(0);
}

INSTANTIATE_TEST_SUITE_P(Offers, Hostile_sd,
                         ::testing::Values(Sd_case{"Flood", false}, Sd_case{"FloodAndForgedWithdrawals", true}),
                         [](const ::testing::TestParamInfo<Sd_case>& info) { return std::string(info.param.name); });

// --- A third party offering and withdrawing the statistics service ------------------------------------------------

struct Third_party_case {
    const char* name;
    std::uint32_t ttl;        // of its offers
    bool withdraws;           // a StopOffer after each offer
    bool before_the_daemon;   // already at it when the daemon starts
};

void PrintTo(const Third_party_case& c, std::ostream* out) { *out << c.name; }

class Hostile_third_party : public Hostile_runtime_test, public ::testing::WithParamInterface<Third_party_case> {
protected:
    // Offers of instance 1 from 127.0.0.67 naming a dead endpoint there, 30 a second, each followed by its
    // StopOffer if the case says so; for a minute at most.
    std::unique_ptr<Background> offer_from_a_third_party() const
    {
        const Third_party_case c = GetParam();
        const std::uint16_t port = sd_port;
        return std::make_unique<Background>([c, port](const std::atomic<bool>& stop) {
            const Sd_socket third_party(port, "127.0.0.67");
            std::uint16_t session = 1;
            for (int round = 0; round < 1800 && !stop; ++round) {
                Sd_message offer;
                offer.session_id = session;
                offer.entries = {statistics_offer(1, c.ttl, "127.0.0.67")};
                third_party.multicast(offer);
                session = static_cast<std::uint16_t>(session % 0xFFFE + 1);
                if (c.withdraws) {
                    Sd_message withdrawal;
                    withdrawal.session_id = session;
                    withdrawal.entries = {statistics_offer(1, 0, "127.0.0.67")};
                    third_party.multicast(withdrawal);
                    session = static_cast<std::uint16_t>(session % 0xFFFE + 1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
    }
};

TEST_P(Hostile_third_party, OffersAndWithdrawalsOfTheStatisticsServiceFromElsewhereCutNothingOff)
{
    const Third_party_case& c = GetParam();
    std::unique_ptr<Background> third_party;
    if (c.before_the_daemon) {
        third_party = offer_from_a_third_party();
    }
    ASSERT_NO_FATAL_FAILURE(start_service_and_daemon());
    if (c.before_the_daemon) {
        // Its offer may have come first: a connection to its endpoint fails once, then the real service's next
        // offer takes the instance over for good.
        expect_read_answered_again("third party offering from the start");
    } else {
        expect_read_answered("before the third party");
        third_party = offer_from_a_third_party();
    }
    // Reads over three seconds, past several offers of the real service and of its own TTL.
    for (int read = 0; read < 30; ++read) {
        expect_read_answered(c.name);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    third_party->stop();
    expect_read_answered("after the third party");
    stop_daemon_expecting(0);
}

INSTANTIATE_TEST_SUITE_P(Offers, Hostile_third_party,
                         ::testing::Values(Third_party_case{"OfferAndStopOfferAt30Hz", 3, true, false},
                                           Third_party_case{"UntilTheNextRebootOffersAt30Hz", 0xFFFFFF, false, false},
                                           Third_party_case{"OffersAt30HzFromBeforeTheDaemonStarts", 3, false, true},
                                           Third_party_case{"OfferAndStopOfferFromBeforeTheDaemonStarts", 3, true,
                                                            true}),
                         [](const ::testing::TestParamInfo<Third_party_case>& info) {
                             return std::string(info.param.name);
                         });

// --- Connections: held and trickling ----------------------------------------------------------------------------

struct Connection_case {
    const char* name;
    int addresses;
    int per_address;
    bool trickle;  // one byte of a request a second, else nothing at all
};

void PrintTo(const Connection_case& c, std::ostream* out) { *out << c.name; }

class Hostile_connections : public Hostile_runtime_test, public ::testing::WithParamInterface<Connection_case> {};

TEST_P(Hostile_connections, DoNotLockOutAClient)
{
    // The test holds the connections: enough descriptors for all of them.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_NO_FATAL_FAILURE(start_service_and_daemon());

    const Connection_case& c = GetParam();
    std::vector<std::unique_ptr<Raw_someip_client>> held;
    for (int address = 0; address < c.addresses; ++address) {
        const std::string from = "127.40." + std::to_string(address / 200) + "." + std::to_string(address % 200 + 1);
        for (int connection = 0; connection < c.per_address; ++connection) {
            held.push_back(connect_to_17f0(from));
        }
    }
    std::unique_ptr<Background> trickle;
    if (c.trickle) {
        trickle = std::make_unique<Background>([&held](const std::atomic<bool>& stop) {
            const Bytes request = read_request(1);
            // At most the request's 20 bytes, one a second on every connection.
            for (std::size_t at = 0; at < request.size() && !stop; ++at) {
                for (const auto& connection : held) {
                    try {
                        connection->send(Bytes{request[at]});
                    } catch (const std::runtime_error&) {
                        // Closed by the daemon.
                    }
                }
                for (int tick = 0; tick < 10 && !stop; ++tick) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        });
    }
    for (int read = 0; read < 3; ++read) {
        expect_read_answered(c.name);
    }
    if (trickle) {
        trickle->stop();
    }
    held.clear();
    stop_daemon_expecting(0);
}

INSTANTIATE_TEST_SUITE_P(Clients, Hostile_connections,
                         ::testing::Values(Connection_case{"TwoThousandHeld", 100, 20, false},
                                           Connection_case{"FortySendersAtOneByteASecond", 40, 1, true}),
                         [](const ::testing::TestParamInfo<Connection_case>& info) {
                             return std::string(info.param.name);
                         });

// --- Requests: pipelined floods from clients that never read -----------------------------------------------------

struct Backlog_case {
    const char* name;
    std::size_t writes;
    std::size_t reads_per_write;
};

void PrintTo(const Backlog_case& c, std::ostream* out) { *out << c.name; }

class Hostile_backlog : public Hostile_runtime_test, public ::testing::WithParamInterface<Backlog_case> {};

TEST_P(Hostile_backlog, DoesNotStarveAClient)
{
    ASSERT_NO_FATAL_FAILURE(start_service_and_daemon());
    const Backlog_case& c = GetParam();
    const std::unique_ptr<Raw_someip_client> flood = connect_to_17f0("127.42.0.1");
    // Writes until everything is sent or the connection ends; blocks while the daemon does not read.
    Background sender([&flood, &c](const std::atomic<bool>& stop) {
        const Bytes burst = read_requests(c.reads_per_write);
        for (std::size_t write = 0; write < c.writes && !stop; ++write) {
            try {
                flood->send(burst);
            } catch (const std::runtime_error&) {
                return;
            }
        }
    });
    for (int read = 0; read < 3; ++read) {
        expect_read_answered(c.name);
    }
    flood->shut_down();
    sender.stop();
    stop_daemon_expecting(0);
}

INSTANTIATE_TEST_SUITE_P(Floods, Hostile_backlog,
                         ::testing::Values(Backlog_case{"FiftyThousandReadsInOneWrite", 1, 50000},
                                           Backlog_case{"ClientThatNeverReads", 81000, 1}),
                         [](const ::testing::TestParamInfo<Backlog_case>& info) {
                             return std::string(info.param.name);
                         });

// --- Stop: a backlog while the statistics service is silent --------------------------------------------------------

// The call in progress runs to its timeout; the queued reads end at once; the final statistics log makes its own
// call, which times out as well.
TEST_F(Hostile_runtime_test, SigtermWithABacklogAndASilentStatisticsServiceEndsWithinTwoRequestTimeoutsAndASecond)
{
    constexpr milliseconds statistics_timeout{2000};
    edit_daemon_manifest([&](nlohmann::json& manifest) {
        manifest["services"]["zel::persistency::statistics"]["request_timeout_ms"] = statistics_timeout.count();
    });
    write_config(standard_config());
    pm_sim.emplace(std::vector<std::string>{FLASHTALLY_PM_SIM_BINARY, "--instance", "1", "--apps",
                                            FLASHTALLY_SOURCE_DIR "/deploy/pm_sim_apps.json", "--manifest",
                                            manifest_path, "--address", pm_address, "--no-answer"},
                   std::map<std::string, std::string>{}, temp.path() + "/pm-sim.log");
    start_daemon();
    ASSERT_TRUE(notify->wait_for("READY=1", seconds(60))) << "no READY=1";

    const std::unique_ptr<Raw_someip_client> backlog = connect_to_17f0("127.43.0.1");
    backlog->send(read_requests(20));
    // The first of them waits for its statistics call.
    ASSERT_TRUE(wait_for_line(*pm_sim, "call 1 ", answer_limit).has_value());
    const auto stopped = Clock::now();
    daemon->send_signal(SIGTERM);
    const auto limit = 2 * statistics_timeout + seconds(1);
    const std::optional<int> status = daemon->wait_for_exit(limit);
    ASSERT_TRUE(status.has_value()) << "still running " << limit.count() << " ms after SIGTERM";
    // The shutdown pass gets no statistics either: the lifecycle ends with status 1.
    EXPECT_EQ(*status, 1);
    EXPECT_LE(Clock::now() - stopped, limit);
    // Only the call in progress and the final log's reached the service.
    EXPECT_EQ(count_lines(pm_sim->output_lines(), "answered with"), 2U);
}

}  // namespace
}  // namespace e2e
}  // namespace flashtally
