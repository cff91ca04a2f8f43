#pragma once

#include "binding/core/infrastructure_exception.hpp"

namespace tov {
namespace com {

// The called service instance is not reachable.
class Service_not_available_exception : public Infrastructure_exception {
public:
    Service_not_available_exception() : Infrastructure_exception("Service not available exception") {}
};

}  // namespace com
}  // namespace tov
