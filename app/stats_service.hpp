#pragma once

#include "app/application_state_reporter_if.hpp"
#include "app/non_periodic_stats_if.hpp"
#include "app/periodic_stats_if.hpp"
#include "app/proxy_initializer_if.hpp"
#include "app/retry_policy_if.hpp"
#include "app/stats_service_if.hpp"
#include "app/stats_skeleton_if.hpp"

#include <memory>

namespace flashtally {
namespace diagnostics {

// The service's lifecycle: the order in which it calls its elements. It catches
// nothing; what an element throws goes up to main.
class Stats_service : public Stats_service_if {
public:
    Stats_service(const std::shared_ptr<Proxy_initializer_if>& proxy_initializer,
                  std::unique_ptr<Periodic_stats_if> periodic_stats,
                  std::unique_ptr<Non_periodic_stats_if> non_periodic_stats,
                  std::unique_ptr<Retry_policy_if> retry_policy, std::unique_ptr<Stats_skeleton_if> stats_skeleton,
                  std::unique_ptr<Application_state_reporter_if> application_state_reporter);
    // Withdraws the diagnostic services before any element is released, so no
    // incoming call can reach a released element.
    ~Stats_service() override;

    Stats_service(const Stats_service&) = delete;
    Stats_service& operator=(const Stats_service&) = delete;

    void init() override;
    void run() override;
    void shutdown() override;

private:
    // Destroyed in reverse order: the state reporter first, the shared proxy
    // initialiser last.
    std::shared_ptr<Proxy_initializer_if> proxy_initializer_;
    std::unique_ptr<Periodic_stats_if> periodic_stats_;
    std::unique_ptr<Non_periodic_stats_if> non_periodic_stats_;
    std::unique_ptr<Retry_policy_if> retry_policy_;
    std::unique_ptr<Stats_skeleton_if> stats_skeleton_;
    std::unique_ptr<Application_state_reporter_if> application_state_reporter_;
};

}  // namespace diagnostics
}  // namespace flashtally
