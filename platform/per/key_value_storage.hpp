#pragma once

#include "platform/per/exceptions.hpp"
#include "platform/per/kvs_type.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ara {
namespace per {

// Limits that keep a damaged or hostile file, or a runaway caller, from
// exhausting the process. Keys and key count are large enough for one key per
// entry of the largest message the communication runtime accepts (16 MiB): the
// budget storage keeps one entry per application a statistics reply names.
struct Kvs_limits {
    static constexpr std::size_t max_key_size = 16 * 1024 * 1024;
    static constexpr std::size_t max_value_size = 64 * 1024;
    static constexpr std::size_t max_key_count = 256 * 1024;
    static constexpr std::size_t max_file_size = 32 * 1024 * 1024;
};

enum class Open_mode {
    // Creates the directory and file as needed; a damaged file, and a leftover
    // temporary file, previous generation or lock that is no regular file, is
    // moved aside and the previous good generation (or an empty storage) is used.
    // A directory that cannot be created, locked or written never fails the open:
    // the storage warns once, works in memory on what it could read, and every
    // SyncToStorage tries the file steps again (throwing while they fail).
    kRecover,
    // Creates what is missing, but a damaged file throws ExceptionPhysicalStorageError.
    kStrict,
    // Creates, moves and writes nothing; a missing directory throws
    // ExceptionStorageLocationNotFound, a damaged file ExceptionPhysicalStorageError.
    kReadOnly,
};

// A durable key-value storage, kept in one file per storage name.
//
// SetValue changes memory only. SyncToStorage writes a new file, syncs it and
// renames it over the old one, so a crash at any instant leaves either the old
// or the new complete content. Keys set by this object replace the ones on disk;
// keys written meanwhile by another process are kept.
class KeyValueStorage {
public:
    // Opens or creates the storage of that name in the product's state
    // directory, recovering from a damaged file.
    explicit KeyValueStorage(const std::string& name);
    KeyValueStorage(const std::string& directory, const std::string& name, Open_mode mode);
    ~KeyValueStorage();

    KeyValueStorage(KeyValueStorage&&) noexcept;
    KeyValueStorage& operator=(KeyValueStorage&&) noexcept;
    KeyValueStorage(const KeyValueStorage&) = delete;
    KeyValueStorage& operator=(const KeyValueStorage&) = delete;

    bool HasKey(const std::string& key) const;
    // Throws ExceptionLogicError for a key that is not there.
    KvsType GetValue(const std::string& key) const;
    std::vector<std::string> GetAllKeys() const;
    // Replaces any earlier value; throws ExceptionLogicError for a key or value
    // beyond the limits and for a storage opened read-only.
    void SetValue(const std::string& key, const KvsType& value);
    void SyncToStorage();

    // The file that holds the current generation.
    std::string file_path() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace per
}  // namespace ara
