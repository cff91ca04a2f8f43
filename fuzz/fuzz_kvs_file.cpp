// Opens arbitrary bytes as a key-value storage file. The decoder either accepts them, and then encoding the
// result gives back the same bytes, or rejects them as a damaged file; nothing else may happen. Inputs that
// start with an odd byte get a valid header and checksum around the rest, so that the entry parser behind the
// checksum is reached as well.

#include "platform/per/src/kvs_file_format.hpp"

#include <boost/crc.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// data[1] is the entry count, the remaining bytes the entries.
std::vector<std::uint8_t> wrap_entries(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> file{'F', 'K', 'V', 'S'};
    put_u32(file, ara::per::detail::file_format_version);
    put_u32(file, size > 1 ? data[1] : 0U);
    const std::size_t entries = size > 2 ? size - 2 : 0;
    put_u32(file, static_cast<std::uint32_t>(entries));
    if (entries > 0) {
        file.insert(file.end(), data + 2, data + size);
    }
    boost::crc_32_type crc;
    crc.process_bytes(file.data(), file.size());
    put_u32(file, crc.checksum());
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes =
        size > 0 && (data[0] & 1U) != 0 ? wrap_entries(data, size) : std::vector<std::uint8_t>(data, data + size);
    ara::per::detail::Kvs_values values;
    try {
        values = ara::per::detail::decode_file(bytes);
    } catch (const ara::per::detail::Damaged_file&) {
        return 0;
    }
    if (ara::per::detail::encode_file(values) != bytes) {
        std::abort();
    }
    return 0;
}
