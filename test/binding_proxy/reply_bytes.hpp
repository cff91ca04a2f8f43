#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace flashtally {
namespace testing {

// Hand-written statistics replies, byte by byte, independent of the code under test.
using Bytes = std::vector<std::uint8_t>;
using Counters = std::array<std::uint64_t, 8>;

inline Bytes be32(std::uint32_t value)
{
    return Bytes{static_cast<std::uint8_t>(value >> 24U), static_cast<std::uint8_t>(value >> 16U),
                 static_cast<std::uint8_t>(value >> 8U), static_cast<std::uint8_t>(value)};
}

inline Bytes be64(std::uint64_t value)
{
    Bytes bytes;
    for (int shift = 56; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> static_cast<unsigned>(shift)));
    }
    return bytes;
}

inline Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The content of one KVS_io_stat without its length field: name length, name, eight counters.
inline Bytes stat_content(const std::string& app_name, const Counters& counters)
{
    Bytes content = cat({be32(static_cast<std::uint32_t>(app_name.size())), text(app_name)});
    for (std::uint64_t counter : counters) {
        const Bytes field = be64(counter);
        content.insert(content.end(), field.begin(), field.end());
    }
    return content;
}

// One map entry; the structure length is the content's unless given, extra bytes follow the content.
inline Bytes entry(const std::string& key, const std::string& app_name, const Counters& counters,
                   const Bytes& extra = {}, long structure_length = -1)
{
    const Bytes content = stat_content(app_name, counters);
    const auto length = structure_length >= 0 ? static_cast<std::uint32_t>(structure_length)
                                              : static_cast<std::uint32_t>(content.size() + extra.size());
    return cat({be32(static_cast<std::uint32_t>(key.size())), text(key), be32(length), content, extra});
}

// A whole reply: the map's length field (the entries' size unless given), then the entries.
inline Bytes reply(const Bytes& entries, long map_length = -1)
{
    const auto length =
        map_length >= 0 ? static_cast<std::uint32_t>(map_length) : static_cast<std::uint32_t>(entries.size());
    return cat({be32(length), entries});
}

}  // namespace testing
}  // namespace flashtally
