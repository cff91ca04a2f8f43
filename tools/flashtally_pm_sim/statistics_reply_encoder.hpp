#pragma once

#include "binding/proxy/persistency/kvs_io_stat.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace flashtally {
namespace pm_sim {

// One map entry of a reply: the application key and its statistics. Kept as a list, not a map, so that a test
// file can also send duplicate keys in the order it wants.
using Statistics_entry = std::pair<std::string, zel::persistency::KVS_io_stat>;

// The reply payload of get_KVS_statistics: map length, then per entry key, structure length, name and the eight
// counters, all big-endian with 4-byte length fields. added_writes is added to every application's session and
// total writes, saturating at the largest value.
std::vector<std::uint8_t> encode_statistics_reply(const std::vector<Statistics_entry>& entries,
                                                  std::uint64_t added_writes = 0);

// The same reply with a map length that announces more bytes than follow.
std::vector<std::uint8_t> encode_malformed_statistics_reply(const std::vector<Statistics_entry>& entries,
                                                            std::uint64_t added_writes = 0);

}  // namespace pm_sim
}  // namespace flashtally
