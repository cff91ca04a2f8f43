#pragma once

#include "platform/per/kvs_type.hpp"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ara {
namespace per {
namespace detail {

using Kvs_values = std::map<std::string, KvsType>;

// A storage file that fails its checks; what() says which.
class Damaged_file : public std::runtime_error {
public:
    explicit Damaged_file(const std::string& what) : std::runtime_error(what) {}
};

// File layout, integers little-endian:
//   0   4  magic "FKVS"
//   4   4  format version
//   8   4  number of entries
//   12  4  size P of the entries
//   16  P  entries in ascending key order: key size (4), key, value type (1), value size (4), value
//   16+P 4 CRC-32 of all bytes before it
constexpr std::uint32_t file_format_version = 1;
constexpr std::size_t file_header_size = 16;
constexpr std::size_t file_trailer_size = 4;

std::vector<std::uint8_t> encode_file(const Kvs_values& values);
// Throws Damaged_file for anything but a complete, intact file of this format within the limits.
Kvs_values decode_file(const std::vector<std::uint8_t>& bytes);

}  // namespace detail
}  // namespace per
}  // namespace ara
