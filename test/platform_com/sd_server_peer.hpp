#pragma once

#include "test/platform_com/sd_socket.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace flashtally {
namespace test {

// How a server announces one service instance over SOME/IP-SD.
struct Sd_server_script {
    std::uint16_t service_id{0};
    std::uint16_t instance{1};
    // Source of its SD messages and the address of its TCP endpoint.
    std::string address;
    std::uint16_t tcp_port{0};
    // Announced in every offer; 0xFFFFFF means until the next reboot.
    std::uint32_t ttl{3};
    // Between cyclic offers; zero offers once, at the start.
    std::chrono::milliseconds cycle{1000};
    // A FindService of the instance (or of any instance) is answered with an offer: by unicast to the finder
    // when the find allows it, else to the group.
    bool answers_finds{true};
};

// A server's service discovery as the protocol has it, run on a thread of its own from construction: a first
// offer at once, cyclic offers, answers to finds, a session counter with the reboot flag set until it wraps.
// Destroying it just stops (as a server that crashes); stop_offer() withdraws the offer first.
class Sd_server_peer {
public:
    // Throws std::runtime_error when its sockets cannot be opened.
    Sd_server_peer(std::uint16_t sd_port, Sd_server_script script);
    ~Sd_server_peer();

    Sd_server_peer(const Sd_server_peer&) = delete;
    Sd_server_peer& operator=(const Sd_server_peer&) = delete;

    // A StopOffer; from then on the peer offers and answers nothing.
    void stop_offer();
    std::size_t finds_answered() const { return finds_answered_.load(); }
    std::size_t offers_sent() const { return offers_sent_.load(); }

private:
    void run();
    void offer(bool to_group, const sockaddr_in* finder, std::uint32_t ttl);

    Sd_server_script script_;
    Sd_socket socket_;
    Sd_group_listener group_;
    std::mutex send_mutex_;
    std::uint16_t multicast_session_{1};
    std::uint16_t unicast_session_{1};
    std::atomic<bool> offering_{true};
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> finds_answered_{0};
    std::atomic<std::size_t> offers_sent_{0};
    std::thread thread_;
};

}  // namespace test
}  // namespace flashtally
