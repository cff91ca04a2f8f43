#include "test/platform_com/sd_socket.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace flashtally {
namespace test {

using tov::com::someip::Sd_message;

tov::com::someip::Sd_service_entry offer_entry(std::uint16_t service_id, std::uint16_t instance, std::uint32_t ttl,
                                               const char* tcp_address, std::uint16_t tcp_port)
{
    tov::com::someip::Sd_service_entry entry;
    entry.type = tov::com::someip::sd_entry_type::offer_service;
    entry.service_id = service_id;
    entry.instance_id = instance;
    entry.major_version = 1;
    entry.ttl = ttl;
    entry.minor_version = 0;
    entry.has_endpoint = true;
    in_addr address{};
    ::inet_pton(AF_INET, tcp_address, &address);
    entry.endpoint = tov::com::someip::Sd_endpoint{ntohl(address.s_addr), tcp_port, tov::com::someip::l4_protocol::tcp};
    return entry;
}

Sd_socket::Sd_socket(std::uint16_t sd_port, const char* address) : sd_port_(sd_port)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &local.sin_addr);
    in_addr interface{};
    ::inet_pton(AF_INET, address, &interface);
    socklen_t size = sizeof(local);
    // Bound to the address, the multicast leaves by its interface also where the option is unknown (qemu-user).
    const auto choose_interface = [this, &interface] {
        return ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof(interface)) == 0 ||
               errno == ENOPROTOOPT;
    };
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || !choose_interface() ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error(std::string("cannot open an SD socket on ") + address);
    }
    endpoint_ = tov::com::someip::Sd_endpoint{ntohl(local.sin_addr.s_addr), ntohs(local.sin_port),
                                              tov::com::someip::l4_protocol::udp};
}

Sd_socket::~Sd_socket() { ::close(fd_); }

void Sd_socket::multicast(const Sd_message& message) const
{
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(sd_port_);
    ::inet_pton(AF_INET, "224.244.224.245", &group.sin_addr);
    unicast(message, group);
}

void Sd_socket::unicast(const Sd_message& message, const sockaddr_in& to) const
{
    const auto bytes = tov::com::someip::encode_sd_message(message);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

bool Sd_socket::receive(Sd_message& message, std::chrono::milliseconds timeout) const
{
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    std::vector<std::uint8_t> buffer(65536);
    const ssize_t size = ::recv(fd_, buffer.data(), buffer.size(), 0);
    return size > 0 && tov::com::someip::decode_sd_message(buffer.data(), static_cast<std::size_t>(size), message);
}

Sd_group_listener::Sd_group_listener(std::uint16_t sd_port, const char* interface_address)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(sd_port);
    ::inet_pton(AF_INET, "224.244.224.245", &group.sin_addr);
    ip_mreq membership{};
    membership.imr_multiaddr = group.sin_addr;
    ::inet_pton(AF_INET, interface_address, &membership.imr_interface);
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&group), sizeof(group)) != 0 ||
        ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("cannot join the SD group");
    }
}

Sd_group_listener::~Sd_group_listener() { ::close(fd_); }

bool Sd_group_listener::receive(Sd_message& message, sockaddr_in& sender, std::chrono::milliseconds timeout) const
{
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    std::vector<std::uint8_t> buffer(65536);
    socklen_t size = sizeof(sender);
    const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &size);
    return got > 0 && tov::com::someip::decode_sd_message(buffer.data(), static_cast<std::size_t>(got), message);
}

}  // namespace test
}  // namespace flashtally
