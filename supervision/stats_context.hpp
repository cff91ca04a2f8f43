#pragma once

namespace flashtally {
namespace diagnostics {

// The log context of the statistics lines and the budget exceedance warning. Constant-initialised, so they are
// ready before any dynamic initialisation that might log.
constexpr const char stats_context_id[] = "DATA";
constexpr const char stats_context_description[] = "Logging context for statistics data";

}  // namespace diagnostics
}  // namespace flashtally
