#pragma once

#include "platform/log/logging.hpp"

namespace tov {
namespace com {
namespace someip {

// The SOME/IP runtime's own log context ("SOIP"): sockets, discovery and dropped messages.
ara::log::Logger& runtime_logger();

}  // namespace someip
}  // namespace com
}  // namespace tov
