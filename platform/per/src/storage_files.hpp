#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ara {
namespace per {
namespace detail {

// File system steps of the storage. Failures throw ExceptionPhysicalStorageError,
// or ExceptionStorageLocationNotFound where the directory is missing.

bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
// True for a directory entry that is there and is something else than a regular file (a directory, a symbolic
// link, a device, ...); the entry itself is examined, never what a link points to.
bool is_other_than_regular_file(const std::string& path);
// Creates the directory and its missing parents, owner-only.
void make_directories(const std::string& path);

enum class Read_status { kRead, kMissing, kNotRegular, kTooLarge };
// Reads a whole regular file of at most max_size bytes; symbolic links are not followed.
Read_status read_file(const std::string& path, std::size_t max_size, std::vector<std::uint8_t>& content);

// Writes content to a new owner-only file at path and syncs it to the device.
void write_new_file(const std::string& path, const std::vector<std::uint8_t>& content);
void sync_directory(const std::string& path);
void rename_file(const std::string& from, const std::string& to);
// Removes the file; a missing one is no error.
void remove_file(const std::string& path);
// Makes alias a second name of target; false where the file system has no hard links.
bool link_file(const std::string& target, const std::string& alias);

// Exclusive advisory lock on a lock file, held for the object's life. Waits at
// most timeout_ms for another holder before it throws.
class File_lock {
public:
    File_lock(const std::string& path, int timeout_ms);
    ~File_lock();
    File_lock(const File_lock&) = delete;
    File_lock& operator=(const File_lock&) = delete;

private:
    int descriptor_;
};

}  // namespace detail
}  // namespace per
}  // namespace ara
