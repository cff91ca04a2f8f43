#include "wear/wear_elems_factory.hpp"

#include "wear/device_wear_logger.hpp"
#include "wear/device_wear_skeleton_wrapper.hpp"
#include "wear/empty_device_wear_logger.hpp"
#include "wear/empty_device_wear_skeleton.hpp"
#include "wear/sysfs_device_wear_source.hpp"

namespace flashtally {
namespace diagnostics {

std::unique_ptr<Device_wear_source_if> Wear_elems_factory::create_device_wear_source(
    const Wear_config& config, const std::string& state_directory) const
{
    return std::make_unique<Sysfs_device_wear_source>(config, state_directory);
}

std::unique_ptr<Device_wear_logger_if> Wear_elems_factory::create_device_wear_logger(
    const std::shared_ptr<const Device_wear_source_if>& source) const
{
    return std::make_unique<Device_wear_logger>(source);
}

std::unique_ptr<Device_wear_logger_if> Wear_elems_factory::create_empty_device_wear_logger() const
{
    return std::make_unique<Empty_device_wear_logger>();
}

std::unique_ptr<Stats_skeleton_if> Wear_elems_factory::create_device_wear_skeleton(
    const std::shared_ptr<const Device_wear_source_if>& source, const std::string& instance_id) const
{
    return std::make_unique<Device_wear_skeleton_wrapper>(source, instance_id);
}

std::unique_ptr<Stats_skeleton_if> Wear_elems_factory::create_empty_device_wear_skeleton() const
{
    return std::make_unique<Empty_device_wear_skeleton>();
}

}  // namespace diagnostics
}  // namespace flashtally
