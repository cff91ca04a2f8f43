#include "tools/flashtally_pm_sim/statistics_reply_encoder.hpp"

#include "binding/core/serialization_primitives.hpp"
#include "binding/core/serialization_properties.hpp"

namespace flashtally {
namespace pm_sim {
namespace {

namespace serialization = tov::com::someip::serialization;

constexpr std::size_t length_field_size = 4;
// How far the malformed reply's map length overstates the entries.
constexpr std::uint64_t malformed_excess = 16;

serialization::Payload_bytes encode_entries(const std::vector<Statistics_entry>& entries)
{
    const auto& properties = serialization::payload_serialization_properties;
    serialization::Payload_bytes content;
    for (const auto& entry : entries) {
        const zel::persistency::KVS_io_stat& stat = entry.second;
        serialization::write_string(entry.first, content, properties);
        serialization::Payload_bytes structure;
        serialization::write_length_field(length_field_size, stat.app_name.size(), structure, properties);
        structure.insert(structure.end(), stat.app_name.begin(), stat.app_name.end());
        for (std::uint64_t value : {stat.session_read, stat.session_write, stat.session_setvalue, stat.total_read,
                                    stat.total_write, stat.total_setvalue, stat.soft_limit, stat.hard_limit}) {
            serialization::write_integer(value, structure, properties);
        }
        serialization::write_length_field(length_field_size, structure.size(), content, properties);
        content.insert(content.end(), structure.begin(), structure.end());
    }
    return content;
}

std::vector<std::uint8_t> encode_with_map_length(const serialization::Payload_bytes& content, std::uint64_t length)
{
    serialization::Payload_bytes payload;
    serialization::write_length_field(length_field_size, length, payload,
                                      serialization::payload_serialization_properties);
    payload.insert(payload.end(), content.begin(), content.end());
    return payload;
}

}  // namespace

std::vector<std::uint8_t> encode_statistics_reply(const std::vector<Statistics_entry>& entries)
{
    const serialization::Payload_bytes content = encode_entries(entries);
    return encode_with_map_length(content, content.size());
}

std::vector<std::uint8_t> encode_malformed_statistics_reply(const std::vector<Statistics_entry>& entries)
{
    const serialization::Payload_bytes content = encode_entries(entries);
    return encode_with_map_length(content, content.size() + malformed_excess);
}

}  // namespace pm_sim
}  // namespace flashtally
