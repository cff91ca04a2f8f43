#include "reporting/sleep_interrupt_policy.hpp"

#include "reporting/interrupt_policy.hpp"
#include "reporting/no_supervision_policy.hpp"
#include "reporting/retry_policy.hpp"
#include "reporting/time_wrapper.hpp"

namespace flashtally {
namespace diagnostics {

std::unique_ptr<Retry_policy_if> create_sleep_interrupt_policy(std::chrono::seconds step,
                                                               const std::atomic<bool>& stop)
{
    return std::make_unique<Retry_policy<Interrupt_policy, No_supervision_policy>>(
        Interrupt_policy(stop), No_supervision_policy(step), 1, std::make_unique<Time_wrapper>());
}

}  // namespace diagnostics
}  // namespace flashtally
