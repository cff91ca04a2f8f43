#include "test/support/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>

namespace flashtally {
namespace testing {
namespace {

constexpr int lowest_port = 10000;
constexpr int linux_default_ephemeral_start = 32768;

int ephemeral_range_start()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int start = linux_default_ephemeral_start;
    if (!(range >> start) || start <= lowest_port + 1000) {
        return linux_default_ephemeral_start;
    }
    return start;
}

// Bound without SO_REUSEADDR: a port that still has connections in TIME_WAIT counts as taken.
bool bindable(int socket_type, std::uint16_t port)
{
    const int probe = socket(AF_INET, socket_type | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        throw std::runtime_error("free_port: socket() failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(probe);
    return free;
}

}  // namespace

std::uint16_t free_port()
{
    static std::mt19937 generator(
        static_cast<std::mt19937::result_type>(getpid()) ^
        static_cast<std::mt19937::result_type>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> ports(lowest_port, ephemeral_range_start() - 1);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = static_cast<std::uint16_t>(ports(generator));
        if (bindable(SOCK_STREAM, port) && bindable(SOCK_DGRAM, port)) {
            return port;
        }
    }
    throw std::runtime_error("free_port: no free port below the ephemeral range");
}

}  // namespace testing
}  // namespace flashtally
