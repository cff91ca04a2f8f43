// Captures the runtime's traffic with tshark and has Wireshark's SOME/IP and SOME/IP-SD
// dissectors check every packet. Skipped when tshark is missing or cannot capture here.
#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/src/sd_message.hpp"
#include "test/platform_com/peer_process.hpp"
#include "test/platform_com/raw_someip_client.hpp"
#include "test/platform_com/someip_call_helper.hpp"
#include "test/platform_com/test_echo_service.hpp"
#include "test/support/free_port.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <thread>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace flashtally {
namespace test {
namespace {

using namespace std::chrono_literals;

constexpr const char* server_address = "127.25.0.1";
constexpr const char* client_address = "127.25.0.2";

std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, got);
    }
    ::pclose(pipe);
    return output;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Sends SD messages until the capture file holds one: tshark reports that it captures
// before the kernel hands it packets.
bool capture_running(const std::string& file, std::uint16_t sd_port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, client_address, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(sd_port);
    ::inet_pton(AF_INET, server_address, &target.sin_addr);
    // A FindService of a service nobody offers: a well-formed message that changes nothing.
    tov::com::someip::Sd_message probe;
    tov::com::someip::Sd_service_entry find;
    find.service_id = 0x7E58;
    find.ttl = 1;
    probe.entries.push_back(find);
    bool running = false;
    for (int attempt = 0; attempt < 100 && !running; ++attempt) {
        probe.session_id = static_cast<std::uint16_t>(attempt + 1);
        const auto bytes = tov::com::someip::encode_sd_message(probe);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target));
        std::this_thread::sleep_for(100ms);
        running = !run("tshark -r '" + file + "' -c 1 2>/dev/null").empty();
    }
    ::close(fd);
    return running;
}

TEST(Someip_capture, WiresharkDecodesEveryPacketWithoutErrors)
{
    if (run("command -v tshark").empty()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    const std::uint16_t sd_port = flashtally::testing::free_port();
    const std::uint16_t tcp_port = flashtally::testing::free_port();
    const std::string file = ::testing::TempDir() + "someip_capture_" + std::to_string(::getpid()) + ".pcapng";
    const std::string filter = "udp port " + std::to_string(sd_port) + " or tcp port " + std::to_string(tcp_port);

    Peer_process capture("/usr/bin/env", {"tshark", "-i", "lo", "-f", filter, "-w", file}, true);
    if (!capture.wait_for_output("Capturing on", 10s) || !capture_running(file, sd_port)) {
        GTEST_SKIP() << "tshark cannot capture on lo here";
    }

    {
        auto server_settings = test_settings(server_address, sd_port);
        server_settings.services[echo_service_name].tcp_port = tcp_port;
        tov::com::runtime::Component_singleton component(tov::com::runtime::make_someip_runtime(server_settings));
        Test_echo_service service;
        service.offer();
        auto client = tov::com::runtime::make_someip_runtime(test_settings(client_address, sd_port));
        const auto handle = wait_for_echo(*client, 5s);
        ASSERT_TRUE(handle);
        ASSERT_TRUE(call(*handle, method_echo, {1, 2, 3}));
        ASSERT_TRUE(call(*handle, method_fail, {}));
        ASSERT_TRUE(call(*handle, method_undecodable, {}));
        ASSERT_TRUE(call(*handle, 40, {}));
        Raw_someip_client raw(client_address, server_address, tcp_port);
        raw.send(raw_message(echo_service_id, 1, 0x77, 1, 1, 2, 0x00, 0));  // wrong interface version
        ASSERT_TRUE(raw.receive(5s));
        raw.send(raw_message(echo_service_id, method_fire_forget + 1, 0x77, 2, 1, 1, 0x01, 0, {9}));
        ASSERT_TRUE(wait_until([&] { return service.fire_forget_calls() == 1U; }, 5s));
        // A few cyclic offers, then the StopOffer.
        std::this_thread::sleep_for(500ms);
        service.stop_offer();
        std::this_thread::sleep_for(200ms);
    }
    // tshark writes out what it has on SIGINT.
    capture.stop(10s, SIGINT);

    const std::string decode = "tshark -r '" + file + "' -d udp.port==" + std::to_string(sd_port) +
                               ",someip -d tcp.port==" + std::to_string(tcp_port) + ",someip";
    const auto packets = lines_of(run(decode + " -T fields -e frame.number -e _ws.col.Protocol 2>/dev/null"));
    ASSERT_FALSE(packets.empty()) << "nothing captured";
    std::size_t sd_packets = 0;
    std::size_t someip_packets = 0;
    for (const std::string& packet : packets) {
        sd_packets += packet.find("SOME/IP-SD") != std::string::npos ? 1U : 0U;
        someip_packets += packet.find("SOME/IP") != std::string::npos ? 1U : 0U;
    }
    EXPECT_GE(sd_packets, 3U);
    // Requests and answers of echo, fail, undecodable, unknown method, wrong version, and one
    // fire-and-forget request.
    EXPECT_GE(someip_packets - sd_packets, 11U);

    // Every datagram and every TCP segment with data is SOME/IP; nothing is malformed; no expert error.
    const auto undecoded = run(decode + " -Y '(udp && !someip) || (tcp.len > 0 && !someip)' 2>/dev/null");
    EXPECT_EQ(undecoded, "") << undecoded;
    const auto malformed = run(decode + " -Y '_ws.malformed || _ws.expert.severity >= 0x800000' 2>/dev/null");
    EXPECT_EQ(malformed, "") << malformed;
    const auto warnings = run(decode + " -Y 'someip && _ws.expert' -T fields -e _ws.expert.message 2>/dev/null");
    EXPECT_EQ(warnings, "") << warnings;

    if (!HasFailure()) {
        std::remove(file.c_str());
    }
}

}  // namespace
}  // namespace test
}  // namespace flashtally
