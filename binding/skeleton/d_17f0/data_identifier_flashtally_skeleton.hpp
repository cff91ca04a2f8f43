#pragma once

#include "binding/skeleton/d_17f0/data_identifier_flashtally.hpp"
#include "binding/skeleton/data_identifier_skeleton.hpp"

namespace quon {
namespace services {
namespace diag {
namespace d_17f0 {
namespace skeleton {

// Base of the DID 0x17F0 service.
class DataIdentifier_FlashTallySkeleton : public Data_identifier_skeleton<DataIdentifier_FlashTally> {
public:
    using Data_identifier_skeleton::Data_identifier_skeleton;
};

}  // namespace skeleton
}  // namespace d_17f0
}  // namespace diag
}  // namespace services
}  // namespace quon
