#pragma once

#include <boost/optional.hpp>

#include <cstdint>
#include <string>

namespace flashtally {
namespace diagnostics {

// What the flash device and its file system tell about their wear at one moment; every value is optional, since
// a device or kernel may lack the file it comes from.
struct Device_wear {
    // The disk under block/ and the file system's name under fs/; empty when unknown.
    std::string device;
    std::string partition;
    // Life time estimates of type A and B (0x01: 0-10 % of the life used ... 0x0A: 90-100 %, 0x0B: exceeded) and
    // the pre-EOL information (0x01 normal, 0x02 warning, 0x03 urgent), as eMMC and UFS report them. 0x00 (not
    // defined) and reserved values read as unknown.
    boost::optional<std::uint8_t> life_time_estimate_a;
    boost::optional<std::uint8_t> life_time_estimate_b;
    boost::optional<std::uint8_t> pre_eol_info;
    boost::optional<std::uint64_t> file_system_lifetime_written_kib;
    boost::optional<std::uint64_t> device_written_since_boot_kib;
};

constexpr std::uint8_t life_time_exceeded = 0x0B;
constexpr std::uint8_t pre_eol_urgent = 0x03;
// An estimate of 80-90 % used or more, or the reserved blocks at their warning level or beyond.
constexpr std::uint8_t worn_life_time_estimate = 0x09;
constexpr std::uint8_t worn_pre_eol_info = 0x02;

// True when one of the device's own estimates says it is close to the end of its life.
inline bool is_worn(const Device_wear& wear)
{
    const auto at_least = [](const boost::optional<std::uint8_t>& value, std::uint8_t threshold) {
        return value && *value >= threshold;
    };
    return at_least(wear.pre_eol_info, worn_pre_eol_info) ||
           at_least(wear.life_time_estimate_a, worn_life_time_estimate) ||
           at_least(wear.life_time_estimate_b, worn_life_time_estimate);
}

}  // namespace diagnostics
}  // namespace flashtally
