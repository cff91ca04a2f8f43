#pragma once

#include "platform/com/generic_logger.hpp"
#include "platform/com/service_info.hpp"

#include <utility>

namespace tov {
namespace com {
namespace cpp_binding {

// What every port tells the binding about itself.
class Port_link {
public:
    Port_link(Service_info info, tov::com::log::Generic_logger& logger) : info_(std::move(info)), logger_(logger) {}
    virtual ~Port_link() = default;

    const Service_info& service_info() const noexcept { return info_; }
    tov::com::log::Generic_logger& logger() const noexcept { return logger_; }

private:
    Service_info info_;
    tov::com::log::Generic_logger& logger_;
};

}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
