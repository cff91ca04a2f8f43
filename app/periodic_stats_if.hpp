#pragma once

namespace flashtally {
namespace diagnostics {

// Logs the statistics once per log period.
class Periodic_stats_if {
public:
    virtual ~Periodic_stats_if() = default;
    virtual void log_stats() = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
