#include "test/platform_com/raw_someip_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace flashtally {
namespace test {
namespace {

sockaddr_in ipv4(const std::string& address, std::uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + address);
    }
    return result;
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
}

}  // namespace

std::vector<std::uint8_t> raw_message(std::uint16_t service_id, std::uint16_t method_id, std::uint16_t client_id,
                                      std::uint16_t session_id, std::uint8_t protocol_version,
                                      std::uint8_t interface_version, std::uint8_t message_type,
                                      std::uint8_t return_code, const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> out;
    put_u16(out, service_id);
    put_u16(out, method_id);
    const auto length = static_cast<std::uint32_t>(payload.size() + 8U);
    put_u16(out, static_cast<std::uint16_t>(length >> 16));
    put_u16(out, static_cast<std::uint16_t>(length & 0xFFFFU));
    put_u16(out, client_id);
    put_u16(out, session_id);
    out.push_back(protocol_version);
    out.push_back(interface_version);
    out.push_back(message_type);
    out.push_back(return_code);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

Raw_someip_client::Raw_someip_client(const std::string& local_address, const std::string& server_address,
                                     std::uint16_t port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) {
        throw std::runtime_error("socket() failed");
    }
    const sockaddr_in local = ipv4(local_address, 0);
    const sockaddr_in server = ipv4(server_address, port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot connect to " + server_address + ":" + std::to_string(port));
    }
}

Raw_someip_client::~Raw_someip_client() { ::close(fd_); }

void Raw_someip_client::send(const std::vector<std::uint8_t>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t result = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) {
            throw std::runtime_error("send failed");
        }
        sent += static_cast<std::size_t>(result);
    }
}

bool Raw_someip_client::read_exactly(std::uint8_t* out, std::size_t size, std::chrono::steady_clock::time_point deadline)
{
    std::size_t got = 0;
    while (got < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        const ssize_t result = ::recv(fd_, out + got, size - got, 0);
        if (result <= 0) {
            eof_ = true;
            return false;
        }
        got += static_cast<std::size_t>(result);
    }
    return true;
}

boost::optional<std::vector<std::uint8_t>> Raw_someip_client::receive(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<std::uint8_t> message(16);
    if (!read_exactly(message.data(), 16, deadline)) {
        return boost::none;
    }
    const std::uint32_t length = (static_cast<std::uint32_t>(message[4]) << 24) |
                                 (static_cast<std::uint32_t>(message[5]) << 16) |
                                 (static_cast<std::uint32_t>(message[6]) << 8) | message[7];
    if (length < 8U) {
        return boost::none;
    }
    message.resize(16U + length - 8U);
    if (!read_exactly(message.data() + 16, length - 8U, deadline)) {
        return boost::none;
    }
    return message;
}

void Raw_someip_client::shut_down() { ::shutdown(fd_, SHUT_RDWR); }

bool Raw_someip_client::closed_by_server(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t byte = 0;
    while (!eof_) {
        if (!read_exactly(&byte, 1, deadline) && !eof_) {
            return false;
        }
    }
    return true;
}

}  // namespace test
}  // namespace flashtally
