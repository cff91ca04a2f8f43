#include "preflight/interface_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace flashtally {
namespace preflight {

std::vector<Interface_address> Interface_addresses::list() const
{
    std::vector<Interface_address> addresses;
    ifaddrs* first = nullptr;
    if (::getifaddrs(&first) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
            addresses.push_back(Interface_address{entry->ifa_name != nullptr ? entry->ifa_name : "", text});
        }
    }
    ::freeifaddrs(first);
    return addresses;
}

}  // namespace preflight
}  // namespace flashtally
