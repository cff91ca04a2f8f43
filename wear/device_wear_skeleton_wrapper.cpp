#include "wear/device_wear_skeleton_wrapper.hpp"

#include "platform/log/logging.hpp"

#include <exception>
#include <utility>

namespace flashtally {
namespace diagnostics {

Device_wear_skeleton_wrapper::Device_wear_skeleton_wrapper(std::shared_ptr<const Device_wear_source_if> source,
                                                           std::string const& instance_id)
    : device_wear_skeleton(std::move(source), instance_id)
{
}

void Device_wear_skeleton_wrapper::offer_services()
{
    try {
        device_wear_skeleton.offer_service();
        offered = true;
    } catch (const std::exception& error) {
        ara::log::LogWarn() << "Device wear DID 0x17F4 not offered:" << error.what();
    }
}

void Device_wear_skeleton_wrapper::stop_offer_services()
{
    if (!offered) {
        return;
    }
    offered = false;
    try {
        device_wear_skeleton.stop_offer_service();
    } catch (const std::exception& error) {
        ara::log::LogWarn() << "Device wear DID 0x17F4 not withdrawn:" << error.what();
    }
}

}  // namespace diagnostics
}  // namespace flashtally
