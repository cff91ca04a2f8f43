#pragma once

#include <string>
#include <vector>

namespace flashtally {
namespace preflight {

// One IPv4 address of a network interface of this machine.
struct Interface_address {
    std::string interface;
    std::string address;
};

// The machine's IPv4 interface addresses, as the kernel has them now.
class Interface_addresses_if {
public:
    virtual ~Interface_addresses_if() = default;
    virtual std::vector<Interface_address> list() const = 0;
};

}  // namespace preflight
}  // namespace flashtally
