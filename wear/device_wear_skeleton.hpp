#pragma once

#include "binding/skeleton/d_17f4/data_identifier_emmc_device_wear_skeleton.hpp"
#include "wear/device_wear.hpp"
#include "wear/device_wear_source_if.hpp"

#include <map>
#include <memory>
#include <string>

namespace flashtally {
namespace diagnostics {

// The record of DID 0x17F4 for what is known of the wear: unknown bytes 0x00, unknown KiB all ones.
quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear::Read::Output device_wear_record(const Device_wear& wear);

// DID 0x17F4: the device's life time estimates and pre-EOL information, the KiB written over the file system's
// life and to the device since boot.
class Device_wear_skeleton : public quon::services::diag::d_17f4::skeleton::DataIdentifier_EMMCDeviceWearSkeleton {
public:
    using Interface = quon::services::diag::d_17f4::DataIdentifier_EMMCDeviceWear;

    Device_wear_skeleton(std::shared_ptr<const Device_wear_source_if> source, std::string const& instance_id);
    // Ends the calls before the source they use goes, also when the owner did not withdraw the offer first.
    ~Device_wear_skeleton() override { end_calls(); }

    zel::com::Future<void> Cancel(std::map<std::string, std::string> const& arguments) override;
    // Always answers with a ready future; a failure becomes UDSServiceFailed (0x11). Unknown values are no failure.
    zel::com::Future<Interface::Read::Output> Read(std::map<std::string, std::string> const& arguments) override;

private:
    std::shared_ptr<const Device_wear_source_if> source;
};

}  // namespace diagnostics
}  // namespace flashtally
