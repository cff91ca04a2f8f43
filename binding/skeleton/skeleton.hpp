#pragma once

#include "platform/com/interface.hpp"

namespace ara {
namespace com {
namespace internal {
namespace skeleton {

// Common base of the generated skeletons of one service interface.
template <typename Service_interface>
class Skeleton : public zel::com::Interface {
public:
    using interface_type = Service_interface;

protected:
    Skeleton() = default;
};

}  // namespace skeleton
}  // namespace internal
}  // namespace com
}  // namespace ara
