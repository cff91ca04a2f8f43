#pragma once

#include "platform/com/generic_logger.hpp"

namespace ara {
namespace com {

// The communication layer's logger, on a log context of its own ("COM").
tov::com::log::Generic_logger& logger();

}  // namespace com
}  // namespace ara
