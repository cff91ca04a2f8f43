#include "binding/skeleton/string_map_serialization.hpp"

#include "binding/core/serialization_primitives.hpp"

#include <utility>

namespace tov {
namespace com {
namespace cpp_binding {

namespace serialization = someip::serialization;

void read_string_map(Read_buffer<std::vector<std::uint8_t>>& buffer, String_map& map,
                     const someip::serialization::Serialization_properties& properties, std::uint8_t length_field_size)
{
    serialization::read_length_delimited(buffer, length_field_size, properties, [&](std::size_t end_position) {
        while (buffer.position() < end_position) {
            std::string key = serialization::read_string(buffer, properties);
            std::string value = serialization::read_string(buffer, properties);
            map.emplace(std::move(key), std::move(value));
        }
    });
}

String_map deserialize_string_map(const std::vector<std::uint8_t>& payload)
{
    const auto& properties = serialization::payload_serialization_properties;
    Read_buffer<std::vector<std::uint8_t>> buffer(payload);
    String_map map;
    read_string_map(buffer, map, properties, static_cast<std::uint8_t>(properties.struct_length_field_size));
    return map;
}

void serialize_string_map(const String_map& map, std::vector<std::uint8_t>& payload)
{
    const auto& properties = serialization::payload_serialization_properties;
    std::vector<std::uint8_t> entries;
    for (const auto& entry : map) {
        serialization::write_string(entry.first, entries, properties);
        serialization::write_string(entry.second, entries, properties);
    }
    serialization::write_length_field(properties.struct_length_field_size, entries.size(), payload, properties);
    payload.insert(payload.end(), entries.begin(), entries.end());
}

}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
