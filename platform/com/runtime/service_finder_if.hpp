#pragma once

#include "platform/com/runtime/instance_id.hpp"
#include "platform/com/runtime/service_handle.hpp"
#include "platform/com/runtime/service_id.hpp"

#include <vector>

namespace tov {
namespace com {
namespace runtime {

class Service_finder_if {
public:
    virtual ~Service_finder_if() = default;
    // The instances known now. Only the first lookup of an instance may wait, a moment at most, for the
    // network's answer to the search it starts.
    virtual std::vector<zel::com::runtime::Service_handle> find(const zel::com::runtime::Service_id& service_id,
                                                                const zel::com::runtime::Instance_id& instance_id) = 0;
};

}  // namespace runtime
}  // namespace com
}  // namespace tov
