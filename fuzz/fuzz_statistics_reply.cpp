// Decodes arbitrary bytes as a statistics reply. A decode either yields a map that accounts for the bytes it
// announced, or throws one of the decoder's standard exceptions and yields nothing.

#include "binding/proxy/persistency/statistics.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

using Method = zel::persistency::statistics::get_KVS_statistics;

// The JSON library's type error for a string that is not valid UTF-8.
constexpr int invalid_utf8_error = 316;

std::uint32_t map_length(const std::vector<std::uint8_t>& payload)
{
    return (static_cast<std::uint32_t>(payload[0]) << 24U) | (static_cast<std::uint32_t>(payload[1]) << 16U) |
           (static_cast<std::uint32_t>(payload[2]) << 8U) | static_cast<std::uint32_t>(payload[3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> payload(data, data + size);
    Method::Output output;
    output.kvs_stats.emplace("sentinel", zel::persistency::KVS_io_stat{});
    bool decoded = false;
    try {
        output = Method::decode_output(payload);
        decoded = true;
    } catch (const std::out_of_range&) {
    } catch (const std::overflow_error&) {
    } catch (const std::invalid_argument&) {
    }
    if (!decoded) {
        // A failed decode must leave the caller's value untouched.
        if (output.kvs_stats.size() != 1U || output.kvs_stats.count("sentinel") != 1U) {
            std::abort();
        }
        return 0;
    }
    // Each entry takes at least 4 + 4 + 68 bytes, all inside the announced map.
    const std::uint64_t announced = map_length(payload);
    if (payload.size() < 4U + announced || output.kvs_stats.size() * 76U > announced) {
        std::abort();
    }
    if (!output.kvs_stats.empty()) {
        // The incident data of any decoded reply can be built, but for names that are no UTF-8: the JSON library
        // refuses to write those, and the incident writer puts its message in the incident's place.
        try {
            (void)Method::incident_data(output);
        } catch (const nlohmann::json::type_error& refused) {
            if (refused.id != invalid_utf8_error) {
                std::abort();
            }
        }
    }
    return 0;
}
