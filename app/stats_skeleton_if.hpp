#pragma once

namespace flashtally {
namespace diagnostics {

// Offers and withdraws the diagnostic services.
class Stats_skeleton_if {
public:
    virtual ~Stats_skeleton_if() = default;
    virtual void offer_services() = 0;
    virtual void stop_offer_services() = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
