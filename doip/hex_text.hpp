#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flashtally {
namespace doip {

// "0x17F0"
std::string hex16(std::uint16_t value);
// "0x78"
std::string hex8(std::uint8_t value);
// "62 17 F2 01"; longer byte strings end with "..." after the first max_bytes.
std::string hex_bytes(const std::vector<std::uint8_t>& bytes, std::size_t max_bytes = 64);

}  // namespace doip
}  // namespace flashtally
