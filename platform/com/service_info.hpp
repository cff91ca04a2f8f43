#pragma once

#include <string>

namespace tov {
namespace com {
namespace cpp_binding {

// A service instance as the binding names it in its incident events.
struct Service_info {
    std::string service_id;
    std::string instance_id;
};

}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
