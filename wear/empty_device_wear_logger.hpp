#pragma once

#include "wear/device_wear_logger_if.hpp"

namespace flashtally {
namespace diagnostics {

// Stands in for the wear line when no wear configuration is installed.
class Empty_device_wear_logger : public Device_wear_logger_if {
public:
    void log_device_wear() override;
};

}  // namespace diagnostics
}  // namespace flashtally
