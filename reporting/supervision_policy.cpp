#include "reporting/supervision_policy.hpp"

#include <stdexcept>
#include <utility>

namespace flashtally {
namespace diagnostics {

Supervision_policy::Supervision_policy(std::unique_ptr<Alive_supervision_if> alive_supervision)
    : alive_supervision_(std::move(alive_supervision))
{
    if (!alive_supervision_) {
        throw std::invalid_argument("Supervision policy needs an alive supervision");
    }
}

}  // namespace diagnostics
}  // namespace flashtally
