#include "platform/per/src/kvs_file_format.hpp"

#include "platform/per/key_value_storage.hpp"

#include <boost/crc.hpp>

#include <cstring>

namespace ara {
namespace per {
namespace detail {

namespace {

constexpr char magic[4] = {'F', 'K', 'V', 'S'};

std::uint32_t crc_of(const std::uint8_t* data, std::size_t size)
{
    boost::crc_32_type crc;
    crc.process_bytes(data, size);
    return crc.checksum();
}

class Reader {
public:
    Reader(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t end)
        : bytes_(bytes), position_(begin), end_(end)
    {
    }

    std::uint32_t u32()
    {
        need(4, "a length field");
        std::uint32_t value = 0;
        for (int index = 0; index < 4; ++index) {
            value |= static_cast<std::uint32_t>(bytes_[position_++]) << (8 * index);
        }
        return value;
    }

    std::uint8_t u8()
    {
        need(1, "a value type");
        return bytes_[position_++];
    }

    std::vector<std::uint8_t> bytes(std::size_t size, const char* what)
    {
        need(size, what);
        std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
                                      bytes_.begin() + static_cast<std::ptrdiff_t>(position_ + size));
        position_ += size;
        return out;
    }

    bool at_end() const { return position_ == end_; }

private:
    void need(std::size_t size, const char* what) const
    {
        if (end_ - position_ < size) {
            throw Damaged_file(std::string("entries end inside ") + what);
        }
    }

    const std::vector<std::uint8_t>& bytes_;
    std::size_t position_;
    std::size_t end_;
};

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < 4; ++index) {
        value |= static_cast<std::uint32_t>(bytes[offset + index]) << (8 * index);
    }
    return value;
}

}  // namespace

std::vector<std::uint8_t> encode_file(const Kvs_values& values)
{
    std::size_t entries_size = 0;
    for (const auto& entry : values) {
        entries_size += 4 + entry.first.size() + 1 + 4 + entry.second.bytes().size();
    }
    // Sized once and written in place: no reallocation while the file grows.
    std::vector<std::uint8_t> file(file_header_size + entries_size + file_trailer_size);
    std::size_t position = 0;
    const auto put_bytes = [&file, &position](const void* data, std::size_t size) {
        if (size != 0) {
            std::memcpy(file.data() + position, data, size);
            position += size;
        }
    };
    const auto put_u32 = [&file, &position](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            file[position++] = static_cast<std::uint8_t>(value >> shift);
        }
    };

    put_bytes(magic, sizeof magic);
    put_u32(file_format_version);
    put_u32(static_cast<std::uint32_t>(values.size()));
    put_u32(static_cast<std::uint32_t>(entries_size));
    for (const auto& entry : values) {
        const std::vector<std::uint8_t>& value = entry.second.bytes();
        put_u32(static_cast<std::uint32_t>(entry.first.size()));
        put_bytes(entry.first.data(), entry.first.size());
        file[position++] = static_cast<std::uint8_t>(entry.second.GetType());
        put_u32(static_cast<std::uint32_t>(value.size()));
        put_bytes(value.data(), value.size());
    }
    put_u32(crc_of(file.data(), position));
    return file;
}

Kvs_values decode_file(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() > Kvs_limits::max_file_size) {
        throw Damaged_file("file of " + std::to_string(bytes.size()) + " bytes exceeds the limit of " +
                           std::to_string(Kvs_limits::max_file_size));
    }
    if (bytes.size() < file_header_size + file_trailer_size) {
        throw Damaged_file("file of " + std::to_string(bytes.size()) + " bytes is too short");
    }
    if (std::memcmp(bytes.data(), magic, sizeof magic) != 0) {
        throw Damaged_file("not a key-value storage file");
    }
    const std::uint32_t version = u32_at(bytes, 4);
    if (version != file_format_version) {
        throw Damaged_file("unsupported format version " + std::to_string(version));
    }
    const std::uint32_t entry_count = u32_at(bytes, 8);
    const std::uint32_t entries_size = u32_at(bytes, 12);
    if (entries_size != bytes.size() - file_header_size - file_trailer_size) {
        throw Damaged_file("size of the entries does not match the file size (truncated file?)");
    }
    const std::size_t checked_size = bytes.size() - file_trailer_size;
    if (crc_of(bytes.data(), checked_size) != u32_at(bytes, checked_size)) {
        throw Damaged_file("checksum mismatch");
    }
    if (entry_count > Kvs_limits::max_key_count) {
        throw Damaged_file(std::to_string(entry_count) + " entries exceed the limit of " +
                           std::to_string(Kvs_limits::max_key_count));
    }

    Kvs_values values;
    Reader reader(bytes, file_header_size, checked_size);
    for (std::uint32_t index = 0; index < entry_count; ++index) {
        const std::uint32_t key_size = reader.u32();
        if (key_size > Kvs_limits::max_key_size) {
            throw Damaged_file("key of " + std::to_string(key_size) + " bytes exceeds the limit");
        }
        const std::vector<std::uint8_t> key_bytes = reader.bytes(key_size, "a key");
        const auto type = static_cast<KvsType::Type>(reader.u8());
        const std::uint32_t value_size = reader.u32();
        if (value_size > Kvs_limits::max_value_size) {
            throw Damaged_file("value of " + std::to_string(value_size) + " bytes exceeds the limit");
        }
        std::vector<std::uint8_t> value_bytes = reader.bytes(value_size, "a value");
        std::string key(key_bytes.begin(), key_bytes.end());
        // Entries are written in ascending key order; anything else was not written by this code.
        if (!values.empty() && key <= values.rbegin()->first) {
            throw Damaged_file("keys out of order or stored twice");
        }
        try {
            values.emplace_hint(values.end(), std::move(key), KvsType::from_bytes(type, std::move(value_bytes)));
        } catch (const std::logic_error& error) {
            throw Damaged_file(std::string("bad value: ") + error.what());
        }
    }
    if (!reader.at_end()) {
        throw Damaged_file("bytes after the last entry");
    }
    return values;
}

}  // namespace detail
}  // namespace per
}  // namespace ara
