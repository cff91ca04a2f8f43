#include "config/periodic_logging_conf.hpp"

#include "platform/log/logging.hpp"

#include <cstdint>

namespace flashtally {
namespace diagnostics {

namespace {

std::int64_t as_log_number(std::chrono::minutes minutes) { return static_cast<std::int64_t>(minutes.count()); }

}  // namespace

Periodic_logging_conf::Periodic_logging_conf(const boost::optional<std::chrono::minutes>& configured_period)
    : period(disabled_period), enabled(false)
{
    if (!configured_period) {
        period = default_period;
        enabled = true;
        ara::log::LogDebug() << "Log period missing - default time:" << as_log_number(default_period)
                             << "minutes will be used";
        return;
    }
    const std::chrono::minutes configured = *configured_period;
    if (configured > maximum_period) {
        period = maximum_period;
        enabled = true;
        ara::log::LogDebug() << "Configured log period:" << as_log_number(configured)
                             << "minutes will be replaced by maximum allowed:" << as_log_number(maximum_period)
                             << "minutes";
    } else if (configured > std::chrono::minutes::zero()) {
        period = configured;
        enabled = true;
        ara::log::LogDebug() << "Configured log period:" << as_log_number(configured)
                             << "minutes will be used for periodic logging";
    } else if (configured == std::chrono::minutes::zero()) {
        ara::log::LogDebug() << "Configured log period:" << as_log_number(configured)
                             << "minutes will disable periodic logging";
    } else {
        ara::log::LogDebug() << "Configured log period:" << as_log_number(configured)
                             << "minutes is invalid - periodic logging will be disabled";
    }
}

bool Periodic_logging_conf::is_enabled() const { return enabled; }

std::chrono::minutes Periodic_logging_conf::get_period() const { return period; }

}  // namespace diagnostics
}  // namespace flashtally
