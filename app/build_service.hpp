#pragma once

#include "app/stats_service_if.hpp"

#include <memory>

namespace flashtally {
namespace diagnostics {

// Reads the configuration file and assembles the whole service; registers the stop signals on the way.
// Exceptions pass through: a missing or unreadable configuration file arrives as std::runtime_error.
std::unique_ptr<Stats_service_if> build_service();

}  // namespace diagnostics
}  // namespace flashtally
