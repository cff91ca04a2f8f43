#pragma once

#include "wear/device_wear_source_if.hpp"
#include "wear/wear_config.hpp"

#include <boost/optional.hpp>

#include <string>

namespace flashtally {
namespace diagnostics {

// The disk under block/ and the block device's own name (the partition, or the disk itself when it has none).
struct Block_device_names {
    std::string disk;
    std::string partition;
};

// The block device that holds the file system of path, found through <sysfs_root>/dev/block/MAJOR:MINOR; none
// when path cannot be examined or sysfs does not know its device (a file system without one, tmpfs or overlay).
boost::optional<Block_device_names> block_device_holding(const std::string& sysfs_root, const std::string& path);

// Reads the wear from Linux sysfs under the configured root, every time it is asked: eMMC device/life_time and
// device/pre_eol_info, or a UFS health_descriptor; the disk's stat (sectors written since boot); and the
// file system's lifetime_write_kbytes of ext4 or f2fs. The state directory is where "auto" looks for the disk and
// which file system is the default partition; it is looked up again at each read, so a device that appears later
// is found then.
class Sysfs_device_wear_source : public Device_wear_source_if {
public:
    Sysfs_device_wear_source(const Wear_config& config, std::string state_directory);

    Device_wear read() const override;

private:
    std::string device;
    std::string partition;
    std::string sysfs_root;
    std::string state_directory;
};

}  // namespace diagnostics
}  // namespace flashtally
