#include "binding/proxy/persistency/statistics.hpp"

#include "binding/core/serialization_primitives.hpp"
#include "binding/core/serialization_properties.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace zel {
namespace persistency {
namespace {

namespace serialization = tov::com::someip::serialization;

// The map, the structure and the name carry 4-byte length fields whatever the string setting says.
constexpr std::size_t fixed_length_field_size = 4;
// The unsigned 64-bit members of KVS_io_stat after its name.
constexpr std::size_t counter_count = 8;

KVS_io_stat read_stat(tov::com::Read_cursor& buffer, const serialization::Serialization_properties& properties)
{
    return serialization::read_length_delimited(
        buffer, fixed_length_field_size, properties, [&buffer, &properties](std::size_t /*end_position*/) {
            KVS_io_stat stat;
            stat.app_name = serialization::read_string(buffer, fixed_length_field_size, properties);
            // The eight counters in one bounds check.
            const std::uint8_t* counters = buffer.take(counter_count * sizeof(std::uint64_t));
            const auto counter = [counters, &properties](std::size_t index) {
                return serialization::integer_at<std::uint64_t>(counters + index * sizeof(std::uint64_t), properties);
            };
            stat.session_read = counter(0);
            stat.session_write = counter(1);
            stat.session_setvalue = counter(2);
            stat.total_read = counter(3);
            stat.total_write = counter(4);
            stat.total_setvalue = counter(5);
            stat.soft_limit = counter(6);
            stat.hard_limit = counter(7);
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
    // Read where the bytes are: the reply of a thousand applications is a hundred kilobytes.
    tov::com::Payload_view buffer(payload);
    Output output;
    output.kvs_stats = serialization::read_length_delimited(
        buffer, fixed_length_field_size, serialization::payload_serialization_properties,
        [&buffer](std::size_t end_position) {
            std::map<std::string, KVS_io_stat> stats;
            while (buffer.position() < end_position) {
                std::string key = serialization::read_string(buffer, serialization::payload_serialization_properties);
                KVS_io_stat stat = read_stat(buffer, serialization::payload_serialization_properties);
                // The service sends its keys in order as a rule, so the end is where an entry goes; the first
                // entry of a key wins and later duplicates are dropped.
                stats.try_emplace(stats.end(), std::move(key), std::move(stat));
            }
            return stats;
        });
    return output;
}

tov::com::log::Incident_data statistics::get_KVS_statistics::incident_data(const Output& output)
{
    namespace log = tov::com::log;
    // Written as text directly, as nlohmann writes the tree of it: a map of a thousand applications would
    // otherwise be ten thousand JSON nodes.
    log::Incident_data data{log::member_key(1, "generated_type"), {}};
    std::string& text = data.value.text;
    // About a hundred and eighty characters an entry.
    text.reserve(16 + 192 * output.kvs_stats.size());
    text += "{\"1_map\":{";
    bool first = true;
    for (const auto& entry : output.kvs_stats) {
        const KVS_io_stat& stat = entry.second;
        if (!first) {
            text += ',';
        }
        first = false;
        log::append_json_string(text, entry.first);
        text += ":{\"1_string\":";
        log::append_json_string(text, stat.app_name);
        // The eight numbers written in place, then appended at once.
        char numbers[8 * 32 + 1];
        char* out = numbers;
        char position = '2';
        for (const std::uint64_t value : {stat.session_read, stat.session_write, stat.session_setvalue,
                                          stat.total_read, stat.total_write, stat.total_setvalue, stat.soft_limit,
                                          stat.hard_limit}) {
            static constexpr char key_tail[] = "_uint64\":";
            *out++ = ',';
            *out++ = '"';
            *out++ = position++;
            out = std::copy(std::begin(key_tail), std::end(key_tail) - 1, out);
            out = std::to_chars(out, std::end(numbers), value).ptr;
        }
        *out++ = '}';
        text.append(numbers, static_cast<std::size_t>(out - numbers));
    }
    text += "}}";
    return data;
}

}  // namespace persistency
}  // namespace zel
