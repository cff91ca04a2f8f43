#include "test/e2e/e2e_observers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace flashtally {
namespace e2e {

namespace {

std::uint16_t big_endian_u16(const std::uint8_t* data)
{
    return static_cast<std::uint16_t>((data[0] << 8U) | data[1]);
}

std::uint32_t u32(const std::uint8_t* data, bool big_endian)
{
    return big_endian ? (std::uint32_t{data[0]} << 24U) | (std::uint32_t{data[1]} << 16U) |
                            (std::uint32_t{data[2]} << 8U) | data[3]
                      : (std::uint32_t{data[3]} << 24U) | (std::uint32_t{data[2]} << 16U) |
                            (std::uint32_t{data[1]} << 8U) | data[0];
}

bool wait_readable(int socket, std::chrono::milliseconds limit)
{
    pollfd readable{socket, POLLIN, 0};
    return poll(&readable, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

Notify_socket::Notify_socket(const std::string& path) : path_(path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) {
        throw std::invalid_argument("notify socket path too long: " + path);
    }
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    unlink(path.c_str());
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("cannot bind the notify socket " + path + ": " + std::strerror(errno));
    }
    thread_ = std::thread([this] { receive_loop(); });
}

Notify_socket::~Notify_socket()
{
    stopping_ = true;
    thread_.join();
    close(socket_);
    unlink(path_.c_str());
}

void Notify_socket::take_queued() const
{
    char buffer[4096];
    ssize_t received = 0;
    while ((received = recv(socket_, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
        messages_.emplace_back(buffer, static_cast<std::size_t>(received));
    }
}

std::size_t Notify_socket::count_taken(const std::string& assignment) const
{
    return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(), [&](const std::string& message) {
        return message.find(assignment) != std::string::npos;
    }));
}

void Notify_socket::receive_loop()
{
    while (!stopping_) {
        if (!wait_readable(socket_, std::chrono::milliseconds(50))) {
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            take_queued();
        }
        arrived_.notify_all();
    }
}

bool Notify_socket::wait_for(const std::string& assignment, std::chrono::milliseconds limit)
{
    return wait_for_count(assignment, 1, limit);
}

bool Notify_socket::wait_for_count(const std::string& assignment, std::size_t count,
                                   std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] {
        take_queued();
        return count_taken(assignment) >= count;
    });
}

void Notify_socket::collect(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

void Notify_socket::forget()
{
    std::lock_guard<std::mutex> lock(mutex_);
    take_queued();
    messages_.clear();
}

std::vector<std::string> Notify_socket::messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    take_queued();
    return messages_;
}

std::size_t Notify_socket::count(const std::string& assignment) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    take_queued();
    return count_taken(assignment);
}

Sd_listener::Sd_listener(const std::string& group, std::uint16_t port)
{
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, group.c_str(), &address.sin_addr);
    if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("cannot bind the SD listener: " + std::string(std::strerror(errno)));
    }
    ip_mreq membership{};
    membership.imr_multiaddr = address.sin_addr;
    inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
    if (setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        throw std::runtime_error("cannot join the SD group: " + std::string(std::strerror(errno)));
    }
    thread_ = std::thread([this] { receive_loop(); });
}

Sd_listener::~Sd_listener()
{
    stopping_ = true;
    thread_.join();
    close(socket_);
}

void Sd_listener::receive_loop()
{
    constexpr std::size_t someip_header = 16;
    constexpr std::size_t entry_size = 16;
    while (!stopping_) {
        if (!wait_readable(socket_, std::chrono::milliseconds(50))) {
            continue;
        }
        std::uint8_t buffer[65536];
        const ssize_t received = recv(socket_, buffer, sizeof(buffer), 0);
        // SOME/IP header, then flags and reserved (4), the entries' length (4) and the entries.
        if (received < static_cast<ssize_t>(someip_header + 8) || big_endian_u16(buffer) != 0xFFFF) {
            continue;
        }
        const std::size_t size = static_cast<std::size_t>(received);
        const std::size_t entries_length = u32(buffer + someip_header + 4, true);
        const std::size_t first = someip_header + 8;
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t offset = first; offset + entry_size <= size && offset + entry_size <= first + entries_length;
             offset += entry_size) {
            Sd_entry entry;
            entry.type = buffer[offset];
            entry.service_id = big_endian_u16(buffer + offset + 4);
            entry.instance_id = big_endian_u16(buffer + offset + 6);
            entry.ttl = (std::uint32_t{buffer[offset + 9]} << 16U) | (std::uint32_t{buffer[offset + 10]} << 8U) |
                        buffer[offset + 11];
            entries_.push_back(entry);
        }
    }
}

std::vector<Sd_entry> Sd_listener::entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

bool Sd_listener::wait_for_entry(std::uint16_t service_id, bool stop, std::chrono::milliseconds limit) const
{
    const auto deadline = Clock::now() + limit;
    while (true) {
        for (const Sd_entry& entry : entries()) {
            if (entry.type == offer_service && entry.service_id == service_id && (entry.ttl == 0) == stop) {
                return true;
            }
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Sd_listener::wait_for_stop_offer(std::uint16_t service_id, std::chrono::milliseconds limit) const
{
    return wait_for_entry(service_id, true, limit);
}

bool Sd_listener::wait_for_offer(std::uint16_t service_id, std::chrono::milliseconds limit) const
{
    return wait_for_entry(service_id, false, limit);
}

}  // namespace e2e
}  // namespace flashtally
