#pragma once

#include "wear/device_wear.hpp"

namespace flashtally {
namespace diagnostics {

// Where the wear of the flash device is read. Safe to call from several threads at once.
class Device_wear_source_if {
public:
    virtual ~Device_wear_source_if() = default;
    // What can be read now; a value that cannot be read is unknown. Never throws for a missing or unreadable source.
    virtual Device_wear read() const = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
