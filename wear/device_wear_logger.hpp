#pragma once

#include "wear/device_wear.hpp"
#include "wear/device_wear_logger_if.hpp"
#include "wear/device_wear_source_if.hpp"

#include "platform/log/logging.hpp"

#include <memory>
#include <string>

namespace flashtally {
namespace diagnostics {

// The pieces after the first one of the wear lines: every known value as label(value).
std::string device_wear_values_text(const Device_wear& wear);
// The device and the estimates that make it count as worn.
std::string device_wear_estimates_text(const Device_wear& wear);

// One Info line per call with every value the source knows, and a warning the first time in the run that the
// device's own estimates say it is close to the end of its life. Called on the main thread only.
class Device_wear_logger : public Device_wear_logger_if {
public:
    explicit Device_wear_logger(std::shared_ptr<const Device_wear_source_if> source);

    void log_device_wear() override;

private:
    std::shared_ptr<const Device_wear_source_if> source;
    ara::log::Logger& logger;
    bool warned{false};
};

}  // namespace diagnostics
}  // namespace flashtally
