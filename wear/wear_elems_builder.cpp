#include "wear/wear_elems_builder.hpp"

#include "platform/log/logging.hpp"

#include <exception>

namespace flashtally {
namespace diagnostics {

namespace {

boost::optional<Wear_config> read_config(const Wear_config_reader_if& reader)
{
    try {
        return reader.read();
    } catch (const std::exception& error) {
        ara::log::LogWarn() << "Device wear configuration not used:" << error.what();
        return boost::none;
    }
}

}  // namespace

Wear_elems_builder::Wear_elems_builder(const Wear_config_reader_if& reader, const Wear_elems_factory_if& factory,
                                       const std::string& state_directory)
    : factory(factory), wear_config(read_config(reader))
{
    if (!wear_config) {
        return;
    }
    source = factory.create_device_wear_source(*wear_config, state_directory);
    ara::log::LogDebug() << "Device wear read from" << wear_config->sysfs_root << "device:" << wear_config->device
                         << "partition:"
                         << (wear_config->partition.empty() ? "the state directory's" : wear_config->partition)
                         << "DID 0x17F4:"
                         << (wear_config->offer_did ? "offered as instance " + wear_config->instance : "not offered");
}

std::unique_ptr<Device_wear_logger_if> Wear_elems_builder::create_device_wear_logger() const
{
    if (wear_config) {
        return factory.create_device_wear_logger(source);
    }
    return factory.create_empty_device_wear_logger();
}

std::unique_ptr<Stats_skeleton_if> Wear_elems_builder::create_device_wear_skeleton() const
{
    if (wear_config && wear_config->offer_did) {
        try {
            return factory.create_device_wear_skeleton(source, wear_config->instance);
        } catch (const std::exception& error) {
            ara::log::LogWarn() << "Device wear DID 0x17F4 not offered:" << error.what();
        }
    }
    return factory.create_empty_device_wear_skeleton();
}

}  // namespace diagnostics
}  // namespace flashtally
