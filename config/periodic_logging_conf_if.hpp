#pragma once

#include <chrono>

namespace flashtally {
namespace diagnostics {

// Whether the statistics are logged periodically, and the period that paces the
// main loop.
class Periodic_logging_conf_if {
public:
    virtual ~Periodic_logging_conf_if() = default;
    virtual bool is_enabled() const = 0;
    // Between 1 and 1440 minutes.
    virtual std::chrono::minutes get_period() const = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
