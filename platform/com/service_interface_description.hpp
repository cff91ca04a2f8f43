#pragma once

#include <cstdint>

namespace tov {
namespace com {
namespace connector {

// Opaque interface description handed to a port; passed through unchanged.
struct Service_interface_description {
    std::uint32_t value{0};
};

}  // namespace connector
}  // namespace com
}  // namespace tov
