#pragma once

#include <cstdint>

namespace ara {
namespace exec {

enum class ApplicationState : std::uint8_t {
    kRunning = 0,
    kTerminating = 1,
};

}  // namespace exec
}  // namespace ara
