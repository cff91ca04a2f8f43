#pragma once

#include <boost/optional.hpp>

#include <cstdint>
#include <string>

namespace flashtally {
namespace diagnostics {

// The contents of flashtally_wear.json, with the defaults of the keys it leaves out.
struct Wear_config {
    // The disk under <sysfs_root>/block/, or "auto": the disk that holds the state directory.
    std::string device{"auto"};
    // The file system's name under <sysfs_root>/fs/ext4/ or fs/f2fs/; empty: the state directory's.
    std::string partition;
    std::string sysfs_root{"/sys"};
    // The device's rated total writes from its data sheet.
    boost::optional<std::uint64_t> rated_endurance_kib;
    // Whether DID 0x17F4 is offered, and under which instance id.
    bool offer_did{false};
    std::string instance{"1"};
};

constexpr const char auto_device[] = "auto";

}  // namespace diagnostics
}  // namespace flashtally
