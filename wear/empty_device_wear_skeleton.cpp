#include "wear/empty_device_wear_skeleton.hpp"

namespace flashtally {
namespace diagnostics {

void Empty_device_wear_skeleton::offer_services() {}

void Empty_device_wear_skeleton::stop_offer_services() {}

}  // namespace diagnostics
}  // namespace flashtally
