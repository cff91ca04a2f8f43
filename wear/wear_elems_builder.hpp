#pragma once

#include "app/stats_skeleton_if.hpp"
#include "wear/device_wear_logger_if.hpp"
#include "wear/device_wear_source_if.hpp"
#include "wear/wear_config.hpp"
#include "wear/wear_config_reader_if.hpp"
#include "wear/wear_elems_factory_if.hpp"

#include <boost/optional.hpp>

#include <memory>
#include <string>

namespace flashtally {
namespace diagnostics {

// Decides from the optional wear configuration which wear elements the service gets and has the factory create
// them. Without a usable configuration every element is an empty one; a configuration that is there but cannot be
// used is logged and stops nothing.
class Wear_elems_builder {
public:
    // Reads the configuration now. The factory is used by the create operations and must outlive the builder.
    Wear_elems_builder(const Wear_config_reader_if& reader, const Wear_elems_factory_if& factory,
                       const std::string& state_directory);

    // The wear line of every log period.
    std::unique_ptr<Device_wear_logger_if> create_device_wear_logger() const;
    // DID 0x17F4, when the configuration offers it.
    std::unique_ptr<Stats_skeleton_if> create_device_wear_skeleton() const;

    const boost::optional<Wear_config>& config() const { return wear_config; }

private:
    const Wear_elems_factory_if& factory;
    boost::optional<Wear_config> wear_config;
    // Shared by the wear line and DID 0x17F4.
    std::shared_ptr<const Device_wear_source_if> source;
};

}  // namespace diagnostics
}  // namespace flashtally
