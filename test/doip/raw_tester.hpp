#pragma once

#include "test/binding_skeleton/hex_bytes.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace flashtally {
namespace testing {

// A tester that speaks DoIP byte by byte over a plain socket: whatever the test writes goes out unchanged.
class Raw_tester {
public:
    static constexpr const char* closed = "closed";
    static constexpr const char* nothing = "nothing";

    // From local_address (of 127.0.0.0/8) when one is given, else from the kernel's choice.
    Raw_tester(std::uint16_t port, int type = SOCK_STREAM, const char* local_address = nullptr) : type_(type)
    {
        fd_ = ::socket(AF_INET, type, 0);
        if (fd_ < 0) {
            throw std::runtime_error("socket");
        }
        if (local_address != nullptr) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, local_address, &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
                ::close(fd_);
                throw std::runtime_error(std::string("cannot bind to ") + local_address);
            }
        }
        peer_.sin_family = AF_INET;
        peer_.sin_port = htons(port);
        peer_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer_), sizeof(peer_)) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
        }
    }
    ~Raw_tester() { ::close(fd_); }
    Raw_tester(const Raw_tester&) = delete;
    Raw_tester& operator=(const Raw_tester&) = delete;

    void send(const std::string& hex) const
    {
        const auto bytes = hex_bytes(hex);
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("send failed");
        }
    }

    // The next whole frame in hex, "closed" when the gateway closed the connection, "nothing" after the wait.
    std::string receive(std::chrono::milliseconds wait = std::chrono::seconds(5))
    {
        if (type_ == SOCK_DGRAM) {
            std::vector<std::uint8_t> datagram(65536);
            if (!readable(wait)) {
                return nothing;
            }
            const ssize_t size = ::recv(fd_, datagram.data(), datagram.size(), 0);
            datagram.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
            return hex_text(datagram);
        }
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!whole_frame()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                   std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readable(left)) {
                return nothing;
            }
            std::uint8_t chunk[4096];
            const ssize_t size = ::recv(fd_, chunk, sizeof(chunk), 0);
            if (size <= 0) {
                return closed;
            }
            buffer_.insert(buffer_.end(), chunk, chunk + size);
        }
        const std::size_t length = frame_length();
        std::vector<std::uint8_t> frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
        return hex_text(frame);
    }

    // Routing activation with the default type; returns the response frame.
    std::string activate(std::uint16_t source)
    {
        char request[64];
        std::snprintf(request, sizeof(request), "02 fd 00 05 00 00 00 07 %02x %02x 00 00 00 00 00", source >> 8U,
                      source & 0xFFU);
        send(request);
        return receive();
    }

private:
    bool readable(std::chrono::milliseconds wait) const
    {
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
    }

    std::size_t frame_length() const
    {
        return 8 + ((static_cast<std::size_t>(buffer_[4]) << 24U) | (static_cast<std::size_t>(buffer_[5]) << 16U) |
                    (static_cast<std::size_t>(buffer_[6]) << 8U) | buffer_[7]);
    }

    bool whole_frame() const { return buffer_.size() >= 8 && buffer_.size() >= frame_length(); }

    int type_;
    int fd_{-1};
    sockaddr_in peer_{};
    std::vector<std::uint8_t> buffer_;
};

}  // namespace testing
}  // namespace flashtally
