#include "binding/proxy/persistency/statistics.hpp"

#include "binding/core/serialization_primitives.hpp"
#include "binding/core/serialization_properties.hpp"

#include <utility>

namespace zel {
namespace persistency {
namespace {

namespace serialization = tov::com::someip::serialization;

// The map, the structure and the name carry 4-byte length fields whatever the string setting says.
constexpr std::size_t fixed_length_field_size = 4;

std::string read_name(serialization::Payload_reader& buffer, const serialization::Serialization_properties& properties)
{
    return serialization::read_length_delimited(buffer, fixed_length_field_size, properties,
                                                [&buffer](std::size_t end_position) {
                                                    std::string name(end_position - buffer.position(), '\0');
                                                    buffer.read(name.data(), name.size());
                                                    return name;
                                                });
}

KVS_io_stat read_stat(serialization::Payload_reader& buffer, const serialization::Serialization_properties& properties)
{
    return serialization::read_length_delimited(
        buffer, fixed_length_field_size, properties, [&buffer, &properties](std::size_t /*end_position*/) {
            KVS_io_stat stat;
            stat.app_name = read_name(buffer, properties);
            stat.session_read = serialization::read_integer<std::uint64_t>(buffer, properties);
            stat.session_write = serialization::read_integer<std::uint64_t>(buffer, properties);
            stat.session_setvalue = serialization::read_integer<std::uint64_t>(buffer, properties);
            stat.total_read = serialization::read_integer<std::uint64_t>(buffer, properties);
            stat.total_write = serialization::read_integer<std::uint64_t>(buffer, properties);
            stat.total_setvalue = serialization::read_integer<std::uint64_t>(buffer, properties);
            stat.soft_limit = serialization::read_integer<std::uint64_t>(buffer, properties);
            stat.hard_limit = serialization::read_integer<std::uint64_t>(buffer, properties);
            return stat;
        });
}

}  // namespace

std::exception_ptr statistics::get_KVS_statistics::GetApplicationErrorExceptionPtr(
    std::uint8_t /*return_code*/, const std::vector<std::uint8_t>& /*payload*/)
{
    return nullptr;
}

statistics::get_KVS_statistics::Output statistics::get_KVS_statistics::decode_output(
    const std::vector<std::uint8_t>& payload)
{
    serialization::Payload_reader buffer(payload);
    Output output;
    output.kvs_stats = serialization::read_length_delimited(
        buffer, fixed_length_field_size, serialization::payload_serialization_properties,
        [&buffer](std::size_t end_position) {
            std::map<std::string, KVS_io_stat> stats;
            while (buffer.position() < end_position) {
                std::string key = serialization::read_string(buffer, serialization::payload_serialization_properties);
                KVS_io_stat stat = read_stat(buffer, serialization::payload_serialization_properties);
                // The first entry of a key wins; later duplicates are dropped.
                stats.emplace(std::move(key), std::move(stat));
            }
            return stats;
        });
    return output;
}

tov::com::log::Incident_data statistics::get_KVS_statistics::incident_data(const Output& output)
{
    nlohmann::json map = nlohmann::json::object();
    for (const auto& entry : output.kvs_stats) {
        const KVS_io_stat& stat = entry.second;
        map[entry.first] = tov::com::log::Structure_fields()
                               .add("string", stat.app_name)
                               .add("uint64", stat.session_read)
                               .add("uint64", stat.session_write)
                               .add("uint64", stat.session_setvalue)
                               .add("uint64", stat.total_read)
                               .add("uint64", stat.total_write)
                               .add("uint64", stat.total_setvalue)
                               .add("uint64", stat.soft_limit)
                               .add("uint64", stat.hard_limit)
                               .release();
    }
    return tov::com::log::generated_type_data(tov::com::log::Structure_fields().add("map", std::move(map)).release());
}

}  // namespace persistency
}  // namespace zel
