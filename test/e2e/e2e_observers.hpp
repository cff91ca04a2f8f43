#pragma once

#include "test/e2e/e2e_process.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace flashtally {
namespace e2e {

// The service manager's side of the notify protocol: a datagram socket to give the daemon as NOTIFY_SOCKET. Like
// systemd it takes every datagram as it arrives, on a thread of its own: the kernel queues only a few datagrams on
// the socket and then blocks the sender, so a daemon that notifies while the test looks elsewhere would stop. Each
// look takes what is queued first, so that once the daemon has ended it sees everything the daemon sent.
class Notify_socket {
public:
    explicit Notify_socket(const std::string& path);
    ~Notify_socket();
    Notify_socket(const Notify_socket&) = delete;
    Notify_socket& operator=(const Notify_socket&) = delete;

    const std::string& path() const { return path_; }
    // Waits until a datagram holding the assignment (for example "READY=1") has arrived; every datagram received
    // is kept in messages().
    bool wait_for(const std::string& assignment, std::chrono::milliseconds limit);
    // Waits until count datagrams holding the assignment have arrived.
    bool wait_for_count(const std::string& assignment, std::size_t count, std::chrono::milliseconds limit);
    // Lets the time pass; what arrives meanwhile is kept.
    void collect(std::chrono::milliseconds duration);
    // Forgets every datagram so far: what follows belongs to the next daemon.
    void forget();
    std::vector<std::string> messages() const;
    std::size_t count(const std::string& assignment) const;

private:
    // With the lock held: takes every queued datagram.
    void take_queued() const;
    std::size_t count_taken(const std::string& assignment) const;
    void receive_loop();

    std::string path_;
    int socket_{-1};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    mutable std::vector<std::string> messages_;
    std::thread thread_;
};

// One service entry of a SOME/IP-SD message.
struct Sd_entry {
    std::uint8_t type{0};
    std::uint16_t service_id{0};
    std::uint16_t instance_id{0};
    std::uint32_t ttl{0};
};

// Listens to the service discovery multicast group on loopback and keeps every service entry seen.
class Sd_listener {
public:
    static constexpr std::uint8_t offer_service = 0x01;

    Sd_listener(const std::string& group, std::uint16_t port);
    ~Sd_listener();
    Sd_listener(const Sd_listener&) = delete;
    Sd_listener& operator=(const Sd_listener&) = delete;

    std::vector<Sd_entry> entries() const;
    // True once an OfferService entry with TTL 0 (a StopOffer) for the service has been seen, within the limit.
    bool wait_for_stop_offer(std::uint16_t service_id, std::chrono::milliseconds limit) const;
    bool wait_for_offer(std::uint16_t service_id, std::chrono::milliseconds limit) const;

private:
    bool wait_for_entry(std::uint16_t service_id, bool stop, std::chrono::milliseconds limit) const;
    void receive_loop();

    int socket_{-1};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Sd_entry> entries_;
    std::thread thread_;
};

}  // namespace e2e
}  // namespace flashtally
