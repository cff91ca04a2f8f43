#pragma once

#include <stdexcept>
#include <string>

namespace tov {
namespace com {

// Base of the failures that the communication layer itself reports.
class Infrastructure_exception : public std::logic_error {
public:
    explicit Infrastructure_exception(const std::string& text) : std::logic_error(text) {}
};

}  // namespace com
}  // namespace tov
