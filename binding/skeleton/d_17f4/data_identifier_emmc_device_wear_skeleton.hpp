#pragma once

#include "binding/skeleton/d_17f4/data_identifier_emmc_device_wear.hpp"
#include "binding/skeleton/data_identifier_skeleton.hpp"

namespace quon {
namespace services {
namespace diag {
namespace d_17f4 {
namespace skeleton {

// Base of the DID 0x17F4 service.
class DataIdentifier_EMMCDeviceWearSkeleton : public Data_identifier_skeleton<DataIdentifier_EMMCDeviceWear> {
public:
    using Data_identifier_skeleton::Data_identifier_skeleton;
};

}  // namespace skeleton
}  // namespace d_17f4
}  // namespace diag
}  // namespace services
}  // namespace quon
