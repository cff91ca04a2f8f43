#include "binding/core/serialization_primitives.hpp"

#include <limits>
#include <stdexcept>

namespace tov {
namespace com {
namespace someip {
namespace serialization {

namespace {

constexpr const char* invalid_length_field_size = "Invalid value for length field size.";

}  // namespace

void require_vector_length_field(const Serialization_properties& properties)
{
    if (properties.array_length_field_size == 0) {
        throw std::invalid_argument(
            "Vectors must have a length field that deserializer can also deserialize it. "
            "Violation of PRS_SOMEIP_00376 & PRS_SOMEIP_00107!");
    }
}

std::uint32_t read_length_field(std::size_t size, Read_cursor& buffer, const Serialization_properties& properties)
{
    switch (size) {
    case 1:
        return read_integer<std::uint8_t>(buffer, properties);
    case 2:
        return read_integer<std::uint16_t>(buffer, properties);
    case 4:
        return read_integer<std::uint32_t>(buffer, properties);
    default:
        throw std::invalid_argument(invalid_length_field_size);
    }
}

void write_length_field(std::size_t size, std::uint64_t value, Payload_bytes& payload,
                        const Serialization_properties& properties)
{
    std::uint64_t largest = 0;
    switch (size) {
    case 0:
        return;
    case 1:
        largest = std::numeric_limits<std::uint8_t>::max();
        break;
    case 2:
        largest = std::numeric_limits<std::uint16_t>::max();
        break;
    case 4:
        largest = std::numeric_limits<std::uint32_t>::max();
        break;
    default:
        throw std::invalid_argument(invalid_length_field_size);
    }
    if (value > largest) {
        throw std::overflow_error("Calculated record length does not fit into configured length field");
    }
    switch (size) {
    case 1:
        write_integer(static_cast<std::uint8_t>(value), payload, properties);
        break;
    case 2:
        write_integer(static_cast<std::uint16_t>(value), payload, properties);
        break;
    default:
        write_integer(static_cast<std::uint32_t>(value), payload, properties);
        break;
    }
}

std::size_t check_end_position(const Read_cursor& buffer, std::uint64_t length)
{
    const std::size_t position = buffer.position();
    if (length > std::numeric_limits<std::size_t>::max() - position) {
        throw std::overflow_error("Deserialization detected std::size_t overflow.");
    }
    const std::size_t end_position = position + static_cast<std::size_t>(length);
    if (end_position > buffer.size()) {
        throw std::out_of_range("Deserialization calculated invalid end position.");
    }
    return end_position;
}

void check_record_length(Read_cursor& buffer, std::size_t end_position)
{
    if (buffer.position() > end_position) {
        throw std::out_of_range(
            "Violation of [PRS_SOMEIP_00900]: Record length given by sender is too small. This is possibly due to a "
            "mismatch between the data models of sender and receiver.");
    }
    buffer.skip(end_position - buffer.position());
}

std::string read_string(Read_cursor& buffer, const Serialization_properties& properties)
{
    return read_string(buffer, properties.string_length_field_size, properties);
}

std::string read_string(Read_cursor& buffer, std::size_t length_field_size, const Serialization_properties& properties)
{
    return read_length_delimited(buffer, length_field_size, properties, [&buffer](std::size_t end_position) {
        const std::size_t length = end_position - buffer.position();
        return std::string(reinterpret_cast<const char*>(buffer.take(length)), length);
    });
}

void write_string(const std::string& text, Payload_bytes& payload, const Serialization_properties& properties)
{
    write_length_field(properties.string_length_field_size, text.size(), payload, properties);
    payload.insert(payload.end(), text.begin(), text.end());
}

}  // namespace serialization
}  // namespace someip
}  // namespace com
}  // namespace tov
