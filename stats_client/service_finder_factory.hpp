#pragma once

#include "app/retry_policy_if.hpp"
#include "reporting/sleep_interrupt_policy.hpp"

#include <atomic>
#include <chrono>
#include <memory>

namespace flashtally {

// Paces the search for a service: one attempt per second until the stop flag is set.
template <typename Proxy>
class Service_finder_factory {
public:
    std::unique_ptr<diagnostics::Retry_policy_if> create(const std::atomic<bool>& stop_flag) const
    {
        const std::chrono::seconds refresh_time{1};
        return diagnostics::create_sleep_interrupt_policy(refresh_time, stop_flag);
    }
};

}  // namespace flashtally
