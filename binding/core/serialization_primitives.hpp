#pragma once

#include "binding/core/read_buffer.hpp"
#include "binding/core/serialization_properties.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tov {
namespace com {
namespace someip {
namespace serialization {

using Payload_bytes = std::vector<std::uint8_t>;
using Payload_reader = Read_buffer<Payload_bytes>;

template <typename Integer>
void write_integer(Integer value, Payload_bytes& payload, const Serialization_properties& properties)
{
    static_assert(std::is_integral_v<Integer>, "only integers have a byte order");
    std::array<std::uint8_t, sizeof(Integer)> bytes{};
    std::memcpy(bytes.data(), &value, sizeof(Integer));
    if (properties.byte_order != byte_order::host_byte_order) {
        std::reverse(bytes.begin(), bytes.end());
    }
    payload.insert(payload.end(), bytes.begin(), bytes.end());
}

// The integer whose bytes start at bytes, in the configured byte order.
template <typename Integer>
Integer integer_at(const std::uint8_t* bytes, const Serialization_properties& properties) noexcept
{
    static_assert(std::is_integral_v<Integer>, "only integers have a byte order");
    Integer value{};
    if (properties.byte_order == byte_order::host_byte_order) {
        std::memcpy(&value, bytes, sizeof(Integer));
    } else {
        std::array<std::uint8_t, sizeof(Integer)> reversed{};
        std::reverse_copy(bytes, bytes + sizeof(Integer), reversed.begin());
        std::memcpy(&value, reversed.data(), sizeof(Integer));
    }
    return value;
}

template <typename Integer>
Integer read_integer(Read_cursor& buffer, const Serialization_properties& properties)
{
    return integer_at<Integer>(buffer.take(sizeof(Integer)), properties);
}

// Reads a length field of 1, 2 or 4 bytes.
std::uint32_t read_length_field(std::size_t size, Read_cursor& buffer, const Serialization_properties& properties);

// Size 0 writes nothing; 1, 2 and 4 write the value if it fits.
void write_length_field(std::size_t size, std::uint64_t value, Payload_bytes& payload,
                        const Serialization_properties& properties);

// The position at which an item of the given length, starting at the current position, ends; it must lie within
// the payload.
std::size_t check_end_position(const Read_cursor& buffer, std::uint64_t length);

// After an announced item has been decoded: fails if it ran past end_position, skips what it left unread.
void check_record_length(Read_cursor& buffer, std::size_t end_position);

// A length-delimited item: length field of the given size, end check, decode_content(end_position), record check.
template <typename Decode_content>
auto read_length_delimited(Read_cursor& buffer, std::size_t length_field_size,
                           const Serialization_properties& properties, Decode_content&& decode_content)
{
    const std::uint32_t length = read_length_field(length_field_size, buffer, properties);
    const std::size_t end_position = check_end_position(buffer, length);
    if constexpr (std::is_void_v<decltype(decode_content(end_position))>) {
        decode_content(end_position);
        check_record_length(buffer, end_position);
    } else {
        auto content = decode_content(end_position);
        check_record_length(buffer, end_position);
        return content;
    }
}

// Raw bytes after a length field of the configured string size.
std::string read_string(Read_cursor& buffer, const Serialization_properties& properties);
// Raw bytes after a length field of the given size.
std::string read_string(Read_cursor& buffer, std::size_t length_field_size, const Serialization_properties& properties);
void write_string(const std::string& text, Payload_bytes& payload, const Serialization_properties& properties);

// Throws std::invalid_argument when vectors are configured without a length field.
void require_vector_length_field(const Serialization_properties& properties);

// A vector or array: its length field counts the bytes of the elements, each written by write_element. The payload
// is left as it was when the length field cannot be written.
template <typename Sequence, typename Write_element>
void write_vector(const Sequence& elements, Payload_bytes& payload, const Serialization_properties& properties,
                  Write_element&& write_element)
{
    require_vector_length_field(properties);
    Payload_bytes content;
    for (const auto& element : elements) {
        write_element(element, content, properties);
    }
    write_length_field(properties.array_length_field_size, content.size(), payload, properties);
    payload.insert(payload.end(), content.begin(), content.end());
}

// A vector or array of integers.
template <typename Sequence>
void write_vector(const Sequence& elements, Payload_bytes& payload, const Serialization_properties& properties)
{
    using Element = std::decay_t<decltype(*std::begin(elements))>;
    static_assert(std::is_integral_v<Element>, "elements of another kind need their own write_element");
    // Integers have a fixed size: the length is known before the first element, which then goes straight into the
    // payload instead of through a buffer of its own.
    require_vector_length_field(properties);
    const std::size_t size = static_cast<std::size_t>(std::distance(std::begin(elements), std::end(elements))) *
                             sizeof(Element);
    write_length_field(properties.array_length_field_size, size, payload, properties);
    payload.reserve(payload.size() + size);
    if constexpr (sizeof(Element) == 1) {
        payload.insert(payload.end(), std::begin(elements), std::end(elements));
    } else {
        for (const Element element : elements) {
            write_integer(element, payload, properties);
        }
    }
}

}  // namespace serialization
}  // namespace someip
}  // namespace com
}  // namespace tov
