#include "tools/flashtally_pm_sim/statistics_reply_encoder.hpp"

#include "binding/core/serialization_primitives.hpp"
#include "binding/core/serialization_properties.hpp"

#include <limits>

namespace flashtally {
namespace pm_sim {
namespace {

namespace serialization = tov::com::someip::serialization;

constexpr std::size_t length_field_size = 4;
constexpr std::size_t counters_size = 8 * sizeof(std::uint64_t);
// How far the malformed reply's map length overstates the entries.
constexpr std::uint64_t malformed_excess = 16;

std::uint64_t saturating_add(std::uint64_t value, std::uint64_t addend)
{
    return value > std::numeric_limits<std::uint64_t>::max() - addend ? std::numeric_limits<std::uint64_t>::max()
                                                                      : value + addend;
}

// The map length field, left 0 for the caller to fill in, then the entries.
serialization::Payload_bytes encode_entries(const std::vector<Statistics_entry>& entries, std::uint64_t added_writes)
{
    const auto& properties = serialization::payload_serialization_properties;
    std::size_t size = length_field_size;
    for (const auto& entry : entries) {
        size += 3 * length_field_size + entry.first.size() + entry.second.app_name.size() + counters_size;
    }
    serialization::Payload_bytes payload;
    payload.reserve(size);
    serialization::write_length_field(length_field_size, 0, payload, properties);
    for (const auto& entry : entries) {
        const zel::persistency::KVS_io_stat& stat = entry.second;
        serialization::write_string(entry.first, payload, properties);
        const std::size_t structure_size = length_field_size + stat.app_name.size() + counters_size;
        serialization::write_length_field(length_field_size, structure_size, payload, properties);
        serialization::write_length_field(length_field_size, stat.app_name.size(), payload, properties);
        payload.insert(payload.end(), stat.app_name.begin(), stat.app_name.end());
        for (std::uint64_t value : {stat.session_read, saturating_add(stat.session_write, added_writes),
                                    stat.session_setvalue, stat.total_read,
                                    saturating_add(stat.total_write, added_writes), stat.total_setvalue,
                                    stat.soft_limit, stat.hard_limit}) {
            serialization::write_integer(value, payload, properties);
        }
    }
    return payload;
}

// Fills in the map length field at the start of the payload.
std::vector<std::uint8_t> with_map_length(serialization::Payload_bytes payload, std::uint64_t length)
{
    serialization::Payload_bytes field;
    serialization::write_length_field(length_field_size, length, field, serialization::payload_serialization_properties);
    std::copy(field.begin(), field.end(), payload.begin());
    return payload;
}

}  // namespace

std::vector<std::uint8_t> encode_statistics_reply(const std::vector<Statistics_entry>& entries,
                                                  std::uint64_t added_writes)
{
    serialization::Payload_bytes payload = encode_entries(entries, added_writes);
    const std::size_t length = payload.size() - length_field_size;
    return with_map_length(std::move(payload), length);
}

std::vector<std::uint8_t> encode_malformed_statistics_reply(const std::vector<Statistics_entry>& entries,
                                                            std::uint64_t added_writes)
{
    serialization::Payload_bytes payload = encode_entries(entries, added_writes);
    const std::size_t length = payload.size() - length_field_size;
    return with_map_length(std::move(payload), length + malformed_excess);
}

}  // namespace pm_sim
}  // namespace flashtally
