#include "reporting/no_supervision_policy.hpp"

#include <stdexcept>

namespace flashtally {
namespace diagnostics {

No_supervision_policy::No_supervision_policy(std::chrono::seconds step) : step_(step)
{
    if (step_.count() < 1) {
        throw std::invalid_argument("Retry policy step must be at least one second");
    }
}

}  // namespace diagnostics
}  // namespace flashtally
