#pragma once

namespace flashtally {
namespace diagnostics {

// Reports one alive checkpoint to health management and checks the status.
class Alive_supervision_if {
public:
    virtual ~Alive_supervision_if() = default;
    virtual void checkpoint_reached() = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
