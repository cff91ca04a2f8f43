#pragma once

#include <boost/optional.hpp>

#include <chrono>

namespace flashtally {
namespace diagnostics {

// The configured log period, not yet range-checked; absent when not configured
// or not usable.
class Log_period_provider_if {
public:
    virtual ~Log_period_provider_if() = default;
    virtual boost::optional<std::chrono::minutes> get_log_period() const = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
