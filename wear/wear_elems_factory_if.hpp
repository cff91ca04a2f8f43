#pragma once

#include <memory>
#include <string>

namespace flashtally {
namespace diagnostics {

class Device_wear_logger_if;
class Device_wear_source_if;
class Stats_skeleton_if;
struct Wear_config;

// Creates the elements of the device wear report; each call returns a new element that the caller owns.
class Wear_elems_factory_if {
public:
    virtual ~Wear_elems_factory_if() = default;

    virtual std::unique_ptr<Device_wear_source_if> create_device_wear_source(
        const Wear_config& config, const std::string& state_directory) const = 0;
    virtual std::unique_ptr<Device_wear_logger_if> create_device_wear_logger(
        const std::shared_ptr<const Device_wear_source_if>& source) const = 0;
    virtual std::unique_ptr<Device_wear_logger_if> create_empty_device_wear_logger() const = 0;
    // Throws when the runtime cannot provide the instance.
    virtual std::unique_ptr<Stats_skeleton_if> create_device_wear_skeleton(
        const std::shared_ptr<const Device_wear_source_if>& source, const std::string& instance_id) const = 0;
    virtual std::unique_ptr<Stats_skeleton_if> create_empty_device_wear_skeleton() const = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
