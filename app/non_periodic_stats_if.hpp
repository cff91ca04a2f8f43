#pragma once

namespace flashtally {
namespace diagnostics {

// Logs the statistics a last time when the service shuts down.
class Non_periodic_stats_if {
public:
    virtual ~Non_periodic_stats_if() = default;
    virtual void on_shutdown() = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
