#pragma once

#include "app/periodic_stats_if.hpp"

namespace flashtally {
namespace diagnostics {

// Stands in for the periodic element when periodic logging is disabled.
class Empty_periodic_stats : public Periodic_stats_if {
public:
    void log_stats() override;
};

}  // namespace diagnostics
}  // namespace flashtally
