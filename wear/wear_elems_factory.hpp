#pragma once

#include "wear/wear_elems_factory_if.hpp"

namespace flashtally {
namespace diagnostics {

// The product factory of the device wear report. It holds no data.
class Wear_elems_factory : public Wear_elems_factory_if {
public:
    std::unique_ptr<Device_wear_source_if> create_device_wear_source(
        const Wear_config& config, const std::string& state_directory) const override;
    std::unique_ptr<Device_wear_logger_if> create_device_wear_logger(
        const std::shared_ptr<const Device_wear_source_if>& source) const override;
    std::unique_ptr<Device_wear_logger_if> create_empty_device_wear_logger() const override;
    std::unique_ptr<Stats_skeleton_if> create_device_wear_skeleton(
        const std::shared_ptr<const Device_wear_source_if>& source, const std::string& instance_id) const override;
    std::unique_ptr<Stats_skeleton_if> create_empty_device_wear_skeleton() const override;
};

}  // namespace diagnostics
}  // namespace flashtally
