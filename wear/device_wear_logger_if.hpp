#pragma once

namespace flashtally {
namespace diagnostics {

// Writes the wear of the flash device to the statistics context once per log period.
class Device_wear_logger_if {
public:
    virtual ~Device_wear_logger_if() = default;
    virtual void log_device_wear() = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
