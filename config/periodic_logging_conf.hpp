#pragma once

#include "config/periodic_logging_conf_if.hpp"

#include <boost/optional.hpp>

#include <chrono>

namespace flashtally {
namespace diagnostics {

// Turns the configured log period into the loop period and whether periodic logging is on, once.
class Periodic_logging_conf : public Periodic_logging_conf_if {
public:
    static constexpr std::chrono::minutes default_period{15};
    static constexpr std::chrono::minutes maximum_period{1440};
    // Still paces the main loop when periodic logging is off.
    static constexpr std::chrono::minutes disabled_period{30};

    explicit Periodic_logging_conf(const boost::optional<std::chrono::minutes>& configured_period);

    bool is_enabled() const override;
    std::chrono::minutes get_period() const override;

private:
    std::chrono::minutes period;
    bool enabled;
};

}  // namespace diagnostics
}  // namespace flashtally
