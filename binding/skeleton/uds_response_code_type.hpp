#pragma once

#include <cstdint>

namespace tov {
namespace dm {
namespace types {

// A UDS negative response code (ISO 14229-1), e.g. 0x11 serviceNotSupported.
using UDSResponseCodeType = std::uint8_t;

// The code the diagnostic services answer every failure with.
constexpr UDSResponseCodeType service_not_supported = 0x11;

}  // namespace types
}  // namespace dm
}  // namespace tov
