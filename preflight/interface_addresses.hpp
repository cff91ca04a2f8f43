#pragma once

#include "preflight/interface_addresses_if.hpp"

namespace flashtally {
namespace preflight {

// getifaddrs(3): every interface's IPv4 address, up or down. Empty when the list cannot be had.
class Interface_addresses final : public Interface_addresses_if {
public:
    std::vector<Interface_address> list() const override;
};

}  // namespace preflight
}  // namespace flashtally
