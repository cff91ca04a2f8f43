#pragma once

#include <cstdint>

namespace tov {
namespace dm {
namespace types {

// A UDS negative response code (ISO 14229-1), e.g. 0x11 serviceNotSupported.
using UDSResponseCodeType = std::uint8_t;

}  // namespace types
}  // namespace dm
}  // namespace tov
