#pragma once

#include "app/stats_skeleton_if.hpp"
#include "wear/device_wear_skeleton.hpp"

#include <memory>
#include <string>

namespace flashtally {
namespace diagnostics {

// Offers and withdraws DID 0x17F4. The service is an addition beside the budget DIDs: a failure to offer or
// withdraw it is logged and stops nothing.
class Device_wear_skeleton_wrapper : public Stats_skeleton_if {
public:
    // Creates the service without offering it; throws when the runtime cannot provide the instance.
    Device_wear_skeleton_wrapper(std::shared_ptr<const Device_wear_source_if> source, std::string const& instance_id);

    void offer_services() override;
    void stop_offer_services() override;

private:
    Device_wear_skeleton device_wear_skeleton;
    bool offered{false};
};

}  // namespace diagnostics
}  // namespace flashtally
