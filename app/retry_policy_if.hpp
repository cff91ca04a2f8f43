#pragma once

namespace flashtally {
namespace diagnostics {

// Paces a loop: spends the time between two rounds of work and decides whether
// another round follows.
class Retry_policy_if {
public:
    virtual ~Retry_policy_if() = default;
    // True: do the work once more and ask again. False: the loop ends.
    virtual bool retry() const = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
