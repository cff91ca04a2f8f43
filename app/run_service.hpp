#pragma once

#include "app/stats_service_if.hpp"

namespace flashtally {
namespace diagnostics {

// Drives the service through init, run and shutdown, in this order. Catches
// nothing.
void run_service(Stats_service_if& service);

}  // namespace diagnostics
}  // namespace flashtally
