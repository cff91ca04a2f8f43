#pragma once

#include "binding/core/infrastructure_exception.hpp"

#include <string>

namespace tov {
namespace com {

// A port or skeleton was asked for something the runtime cannot provide, such as an unknown instance.
class Invalid_argument_exception : public Infrastructure_exception {
public:
    explicit Invalid_argument_exception(const std::string& text) : Infrastructure_exception(text) {}
};

}  // namespace com
}  // namespace tov
