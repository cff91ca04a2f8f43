// Statistics services that follow the protocol, each in its own way, against the real daemon: the offer timing and
// TTLs a server may choose, a restart on a new port, a withdrawal and a return from another address, a service
// that takes 1.2 s, and what follows a call that timed out. The daemon holds remote offers for at most 2 s here
// (its cap, scaled down from 30 s), and every case runs past that cap at least twice; every read must be
// answered, and each case ends with a read answered within answer_limit (the stops: with an exit within a stated
// time). The timings each case measured are printed.
//
// The statistics service is the simulator for its methods; where the test plays a server's discovery itself, the
// simulator's own discovery runs on a port of its own, out of the daemon's sight.
#include "test/e2e/daemon_fixture.hpp"
#include "test/platform_com/raw_someip_client.hpp"
#include "test/platform_com/sd_server_peer.hpp"
#include "test/support/free_port.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace flashtally {
namespace e2e {
namespace {

using flashtally::test::Raw_someip_client;
using flashtally::test::Sd_server_peer;
using flashtally::test::Sd_server_script;

// How long a read may take to be answered again after the service came back.
constexpr seconds answer_limit{10};
constexpr std::uint16_t statistics_service = 0x5354;
constexpr const char* statistics_name = "zel::persistency::statistics";
constexpr const char* service_17f0 = "quon::services::diag::d_17f0::DataIdentifier_FlashTally";
// The remote TTL cap of these cases, in seconds.
constexpr int cap_seconds = 2;
constexpr milliseconds deployed_statistics_timeout{1500};
constexpr milliseconds deployed_did_timeout{4000};

struct Read {
    int exit_status{-1};
    milliseconds took{0};
    std::string output;
};

class Interop_test : public Daemon_e2e_test {
protected:
    void SetUp() override
    {
        Daemon_e2e_test::SetUp();
        hidden_sd_port = flashtally::testing::free_port();
        write_config(standard_config());
        apps_path = write_apps_file(two_apps);
        edit_daemon_manifest([](nlohmann::json& manifest) { manifest["sd"]["max_remote_ttl_s"] = cap_seconds; });
    }

    void TearDown() override
    {
        if (HasFailure() && pm_sim) {
            std::printf("---- flashtally-pm-sim output ----\n%s----\n", read_file(pm_sim->output_path()).c_str());
        }
        sd_peer.reset();
        Daemon_e2e_test::TearDown();
    }

    // The timeouts as shipped, for the daemon and the tools, instead of the fixture's generous ones.
    void use_deployed_timeouts()
    {
        const auto deployed = [](nlohmann::json& manifest) {
            manifest["request_timeout_ms"] = deployed_did_timeout.count();
            manifest["services"][statistics_name]["request_timeout_ms"] = deployed_statistics_timeout.count();
        };
        edit_daemon_manifest(deployed);
        nlohmann::json tools = nlohmann::json::parse(read_file(manifest_path));
        deployed(tools);
        write_file(manifest_path, tools.dump(4));
    }

    // The simulator with its own discovery on the daemon's port: the runtime's SD as the peer.
    void start_statistics_service(const std::vector<std::string>& options)
    {
        start_simulator(manifest_path, "127.0.0.5", options);
    }

    // The simulator answering on the address and TCP port, its discovery out of the daemon's sight: what the
    // daemon learns of the service comes from the test's SD peer alone.
    void start_method_server(const std::string& address, std::uint16_t tcp_port)
    {
        nlohmann::json manifest = nlohmann::json::parse(read_file(manifest_path));
        manifest["sd"]["port"] = hidden_sd_port;
        manifest["services"][statistics_name]["tcp_port"] = tcp_port;
        const std::string path = temp.path() + "/method_server_com.json";
        write_file(path, manifest.dump(4));
        start_simulator(path, address, {});
    }

    void stop_statistics_service()
    {
        pm_sim->send_signal(SIGTERM);
        ASSERT_TRUE(pm_sim->wait_for_exit(seconds(10)).has_value());
        pm_sim.reset();
    }

    void start_daemon_and_wait_until_ready()
    {
        start_daemon();
        ASSERT_TRUE(notify->wait_for("READY=1", seconds(60))) << "no READY=1";
    }

    // A readout of DID 0x17F0 as a diagnostic client makes it.
    Read read_17f0()
    {
        const auto started = Clock::now();
        const Run_result result =
            run_to_end({FLASHTALLY_DIAG_BINARY, "--manifest", manifest_path, "--instance", "1", "read", "17f0"},
                       temp.path() + "/diag.out", answer_limit);
        return Read{result.exit_status, std::chrono::duration_cast<milliseconds>(Clock::now() - started),
                    result.output};
    }

    // Reads one after the other for the duration, each of them answered; the slowest one's time.
    milliseconds every_read_answered_for(milliseconds duration, const std::string& during)
    {
        const auto end = Clock::now() + duration;
        milliseconds slowest{0};
        std::size_t reads = 0;
        while (Clock::now() < end) {
            const Read read = read_17f0();
            ++reads;
            EXPECT_EQ(read.exit_status, 0) << during << ", read " << reads << ": " << read.output;
            slowest = std::max(slowest, read.took);
            std::this_thread::sleep_for(milliseconds(100));
        }
        std::printf("  %s: %zu reads, slowest %lld ms\n", during.c_str(), reads,
                    static_cast<long long>(slowest.count()));
        return slowest;
    }

    // Reads until one is answered, within answer_limit; how long that took.
    milliseconds answered_again(const std::string& during)
    {
        const auto started = Clock::now();
        const auto deadline = started + answer_limit;
        Read read;
        while (Clock::now() < deadline) {
            read = read_17f0();
            if (read.exit_status == 0) {
                const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
                std::printf("  %s: answered again after %lld ms\n", during.c_str(),
                            static_cast<long long>(took.count()));
                return took;
            }
            std::this_thread::sleep_for(milliseconds(100));
        }
        ADD_FAILURE() << during << ": no answer within " << answer_limit.count() << " s: " << read.output;
        return answer_limit;
    }

    std::uint16_t hidden_sd_port{0};
    std::string apps_path;
    std::unique_ptr<Sd_server_peer> sd_peer;

private:
    void start_simulator(const std::string& manifest, const std::string& address,
                         const std::vector<std::string>& options)
    {
        std::vector<std::string> command{FLASHTALLY_PM_SIM_BINARY, "--instance", "1", "--apps", apps_path,
                                         "--manifest", manifest, "--address", address};
        command.insert(command.end(), options.begin(), options.end());
        pm_sim.reset();
        pm_sim.emplace(command, std::map<std::string, std::string>{},
                       temp.path() + "/pm-sim-" + std::to_string(++simulators) + ".log");
        ASSERT_TRUE(wait_for_line(*pm_sim, "flashtally-pm-sim: offering", seconds(10)).has_value());
    }

    int simulators{0};
};

// --- Servers' discovery: offer timing, TTLs, restarts and moves -------------------------------------------------

enum class Change {
    none,
    restart_on_new_port,        // the server crashes (no StopOffer) and comes back on another TCP port
    withdrawn_and_back_elsewhere,  // StopOffer, then the service offers from another address
};

struct Peer_case {
    const char* name;
    std::uint32_t ttl;
    milliseconds cycle;  // zero: offered once
    Change change;
};

void PrintTo(const Peer_case& c, std::ostream* out) { *out << c.name; }

class Interop_peers : public Interop_test, public ::testing::WithParamInterface<Peer_case> {
protected:
    std::unique_ptr<Sd_server_peer> offer_from(const std::string& address, std::uint16_t tcp_port) const
    {
        Sd_server_script script;
        script.service_id = statistics_service;
        script.instance = 1;
        script.address = address;
        script.tcp_port = tcp_port;
        script.ttl = GetParam().ttl;
        script.cycle = GetParam().cycle;
        script.answers_finds = true;
        return std::make_unique<Sd_server_peer>(sd_port, script);
    }
};

TEST_P(Interop_peers, EveryReadIsAnsweredPastTheTtlCapAndAfterTheChange)
{
    const Peer_case& c = GetParam();
    const auto case_started = Clock::now();
    const std::uint16_t first_port = flashtally::testing::free_port();
    ASSERT_NO_FATAL_FAILURE(start_method_server("127.0.0.5", first_port));
    sd_peer = offer_from("127.0.0.5", first_port);
    ASSERT_NO_FATAL_FAILURE(start_daemon_and_wait_until_ready());
    std::printf("interop %s:\n", c.name);

    // Three times the cap.
    every_read_answered_for(seconds(3 * cap_seconds), "before the change");
    if (c.change != Change::none) {
        const std::uint16_t second_port = flashtally::testing::free_port();
        const std::string second_address = c.change == Change::restart_on_new_port ? "127.0.0.5" : "127.0.0.6";
        if (c.change == Change::withdrawn_and_back_elsewhere) {
            sd_peer->stop_offer();
        }
        sd_peer.reset();
        ASSERT_NO_FATAL_FAILURE(stop_statistics_service());
        ASSERT_NO_FATAL_FAILURE(start_method_server(second_address, second_port));
        sd_peer = offer_from(second_address, second_port);
        answered_again("after the change");
        // Past the cap twice more.
        every_read_answered_for(seconds(2 * cap_seconds + 1), "after the change");
    }
    if (c.cycle.count() == 0 || c.cycle > seconds(cap_seconds)) {
        // Only finds kept the offer: the server was asked before each cap ran out.
        EXPECT_GE(sd_peer->finds_answered(), 2U);
    }
    stop_daemon_expecting(0);
    std::printf("  case took %lld ms, %zu finds answered by the last server\n",
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(Clock::now() - case_started).count()),
                sd_peer->finds_answered());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Interop_peers,
    ::testing::Values(
        // As deployed: TTL 3 s, an offer every second.
        Peer_case{"TtlThreeSecondsOfferedEverySecond", 3, milliseconds(1000), Change::none},
        // TTL 120 s with an offer every 45 s, scaled by 1/15 like the cap (30 s to 2 s).
        Peer_case{"LongTtlOfferedLessOftenThanTheCap", 8, milliseconds(3000), Change::none},
        // "Until the next reboot": one offer, then answers to finds only.
        Peer_case{"UntilTheNextRebootOfferedOnceAnsweringFinds", 0xFFFFFF, milliseconds(0), Change::none},
        Peer_case{"RestartOnANewPort", 3, milliseconds(1000), Change::restart_on_new_port},
        Peer_case{"WithdrawnAndBackOnAnotherAddress", 3, milliseconds(1000), Change::withdrawn_and_back_elsewhere}),
    [](const ::testing::TestParamInfo<Peer_case>& info) { return std::string(info.param.name); });

// --- Slow answers and what follows a timeout, under the deployed timeouts ------------------------------------------

TEST_F(Interop_test, ServiceThatTakesOnePointTwoSecondsIsServedUnderTheDeployedTimeouts)
{
    use_deployed_timeouts();
    ASSERT_NO_FATAL_FAILURE(start_statistics_service({"--delay-ms", "1200"}));
    ASSERT_NO_FATAL_FAILURE(start_daemon_and_wait_until_ready());
    std::printf("interop slow service (1.2 s):\n");
    for (int index = 0; index < 3; ++index) {
        const Read read = read_17f0();
        EXPECT_EQ(read.exit_status, 0) << "read " << index << ": " << read.output;
        EXPECT_GE(read.took, milliseconds(1200));
        std::printf("  read %d: %lld ms\n", index + 1, static_cast<long long>(read.took.count()));
    }
    // Two at once: the second waits for the first one's call, and is still answered within the tool's wait.
    auto first = std::async(std::launch::async, [this] { return read_17f0(); });
    auto second = std::async(std::launch::async, [this] { return read_17f0(); });
    const Read one = first.get();
    const Read other = second.get();
    EXPECT_EQ(one.exit_status, 0) << one.output;
    EXPECT_EQ(other.exit_status, 0) << other.output;
    std::printf("  two at once: %lld and %lld ms\n", static_cast<long long>(one.took.count()),
                static_cast<long long>(other.took.count()));
    stop_daemon_expecting(0);
}

class Interop_after_a_timeout : public Interop_test {
protected:
    // The first statistics call is answered after 2.5 s, beyond the deployed timeout; all others at once.
    void start_with_a_service_slow_once()
    {
        use_deployed_timeouts();
        ASSERT_NO_FATAL_FAILURE(start_statistics_service({"--delay-ms", "2500", "--delayed-calls", "1"}));
        ASSERT_NO_FATAL_FAILURE(start_daemon_and_wait_until_ready());
        const Read timed_out = read_17f0();
        ASSERT_NE(timed_out.exit_status, 0) << "the first read was answered: " << timed_out.output;
        EXPECT_GE(timed_out.took, deployed_statistics_timeout);
        std::printf("  timed-out read: %lld ms\n", static_cast<long long>(timed_out.took.count()));
    }
};

TEST_F(Interop_after_a_timeout, ReadRightAfterATimedOutOneIsSentAndAnswered)
{
    std::printf("interop read after a timed-out read:\n");
    ASSERT_NO_FATAL_FAILURE(start_with_a_service_slow_once());
    const Read next = read_17f0();
    EXPECT_EQ(next.exit_status, 0) << next.output;
    EXPECT_LT(next.took, deployed_statistics_timeout);
    std::printf("  next read: %lld ms\n", static_cast<long long>(next.took.count()));
    EXPECT_TRUE(wait_for_line(*pm_sim, "call 2 answered with statistics", seconds(5)).has_value());
    stop_daemon_expecting(0);
}

TEST_F(Interop_after_a_timeout, SigtermRightAfterATimedOutReadStillMakesTheFinalLogAndEndsInOrder)
{
    std::printf("interop SIGTERM after a timed-out read:\n");
    ASSERT_NO_FATAL_FAILURE(start_with_a_service_slow_once());
    const auto stopped = Clock::now();
    daemon->send_signal(SIGTERM);
    const std::optional<int> status = daemon->wait_for_exit(deployed_statistics_timeout + seconds(1));
    ASSERT_TRUE(status.has_value()) << "still running after the statistics timeout and a second";
    EXPECT_EQ(*status, 0);
    std::printf("  exit %lld ms after SIGTERM\n",
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(Clock::now() - stopped).count()));
    const std::vector<std::string> lines = daemon_lines();
    const std::size_t shutdown = line_of(lines, "Shutdown will proceed");
    // The final log's statistics, then Terminating.
    line_of(lines, "DATA info navigation session(", shutdown);
    EXPECT_TRUE(notify->wait_for("STOPPING=1", seconds(5)));
    // The final log's call was answered at once (the timed-out one's answer comes later, to nobody).
    EXPECT_TRUE(wait_for_line(*pm_sim, "call 2 answered with statistics", seconds(5)).has_value());
}

// --- A stop with a backlog of reads and a slow service ------------------------------------------------------------

TEST_F(Interop_test, StopWithABacklogOfReadsAndASlowServiceEndsAfterTheCallInProgressAndTheFinalLog)
{
    use_deployed_timeouts();
    const std::uint16_t did_port = flashtally::testing::free_port();
    edit_daemon_manifest([did_port](nlohmann::json& manifest) {
        // A fixed port, so that the raw client reaches DID 0x17F0 without discovery.
        manifest["services"][service_17f0]["tcp_port"] = did_port;
    });
    ASSERT_NO_FATAL_FAILURE(start_statistics_service({"--delay-ms", "900"}));
    ASSERT_NO_FATAL_FAILURE(start_daemon_and_wait_until_ready());
    std::printf("interop stop with eight queued reads and a 0.9 s service:\n");

    Raw_someip_client backlog("127.44.0.1", "127.0.0.1", did_port);
    std::vector<std::uint8_t> reads;
    for (std::uint16_t session = 1; session <= 8; ++session) {
        // Read of DID 0x17F0: wire method 2, an empty argument map behind its 4-byte length field.
        const auto read = flashtally::test::raw_message(flash_tally_service, 0x0002, 0x4242, session, 1, 1, 0x00, 0,
                                                        {0, 0, 0, 0});
        reads.insert(reads.end(), read.begin(), read.end());
    }
    backlog.send(reads);
    // The first read's call is on its way to the service, the others wait for their turn.
    std::this_thread::sleep_for(milliseconds(300));
    const auto stopped = Clock::now();
    daemon->send_signal(SIGTERM);
    // The call in progress (at most 0.9 s more), then the final log's own call (0.9 s).
    const milliseconds limit = deployed_statistics_timeout + seconds(1);
    const std::optional<int> status = daemon->wait_for_exit(limit);
    ASSERT_TRUE(status.has_value()) << "still running " << limit.count() << " ms after SIGTERM";
    EXPECT_EQ(*status, 0);
    std::printf("  exit %lld ms after SIGTERM\n",
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(Clock::now() - stopped).count()));
    // Only the call in progress and the final log's reached the service.
    EXPECT_TRUE(wait_for_line(*pm_sim, "call 2 answered with statistics", seconds(5)).has_value());
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_FALSE(find_line(pm_sim->output_lines(), "call 3 ").has_value());
    // The read whose call was in progress was answered with its data, the others with the negative response.
    std::size_t answered = 0;
    std::size_t refused = 0;
    while (const auto answer = backlog.receive(seconds(1))) {
        const std::uint8_t type = (*answer)[14];
        const std::uint8_t code = (*answer)[15];
        answered += type == 0x80 && code == 0x00 ? 1U : 0U;
        refused += type == 0x81 && code == 0x22 ? 1U : 0U;  // application error 2, UDSServiceFailed
    }
    EXPECT_EQ(answered, 1U);
    EXPECT_EQ(answered + refused, 8U);
}

}  // namespace
}  // namespace e2e
}  // namespace flashtally
