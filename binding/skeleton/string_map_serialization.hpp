#pragma once

#include "binding/core/read_buffer.hpp"
#include "binding/core/serialization_properties.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tov {
namespace com {
namespace cpp_binding {

using String_map = std::map<std::string, std::string>;

// Decodes a map of strings announced by a length field of length_field_size
// bytes: entries until the announced end, the first occurrence of a key wins.
// Throws the standard exceptions of the wire primitives on malformed input.
void read_string_map(Read_buffer<std::vector<std::uint8_t>>& buffer, String_map& map,
                     const someip::serialization::Serialization_properties& properties, std::uint8_t length_field_size);

// The request layout of Read and Cancel: the whole payload is one length-delimited map.
String_map deserialize_string_map(const std::vector<std::uint8_t>& payload);

// Appends the map in the layout deserialize_string_map reads.
void serialize_string_map(const String_map& map, std::vector<std::uint8_t>& payload);

}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
