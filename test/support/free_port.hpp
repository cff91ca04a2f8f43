#pragma once

#include <cstdint>

namespace flashtally {
namespace testing {

// A port that is free for both TCP and UDP at this moment and lies below the kernel's ephemeral range, so that
// no connection or socket bound to port 0 in the meantime can take it; chosen at random, so that tests running
// side by side do not pick the same one.
std::uint16_t free_port();

}  // namespace testing
}  // namespace flashtally
