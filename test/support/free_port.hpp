#pragma once

#include <cstdint>

namespace flashtally {
namespace testing {

// A TCP port of loopback that nothing was bound to a moment ago.
std::uint16_t free_tcp_port();

}  // namespace testing
}  // namespace flashtally
