#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace flashtally {
namespace files {

// Bound of every configuration file the programs read (configuration, SCID mapping, manifest, DID table, the
// simulator's applications): far above what a real one holds, low enough that a wrong file never fills the memory.
constexpr std::size_t max_configuration_file_size = 64 * 1024 * 1024;

enum class Read_status { read, missing, not_regular, too_large };
enum class Symbolic_links { follow, refuse };

// Reads the whole file when it is a regular file of at most max_size bytes. A FIFO, a device such as /dev/zero, a
// directory (and with Symbolic_links::refuse a symbolic link) is neither read nor waited for. Throws
// std::system_error when the file is there but cannot be opened or read.
Read_status read_regular_file(const std::string& path, std::size_t max_size, Symbolic_links links,
                              std::string& content);
Read_status read_regular_file(const std::string& path, std::size_t max_size, Symbolic_links links,
                              std::vector<std::uint8_t>& content);

// Why a file that read_regular_file did not read cannot be used: "No such file or directory", "not a regular
// file", "larger than N bytes".
std::string unread_reason(Read_status status, std::size_t max_size);

// A file the program cannot do without, links followed: its content, or std::runtime_error with the text
// "<path>: <reason>" (the reason as unread_reason gives it, or the system's text of the error).
std::string read_configuration_file(const std::string& path, std::size_t max_size = max_configuration_file_size);

// The checks of read_configuration_file without reading, for a command line that checks its files first.
void check_configuration_file(const std::string& path, std::size_t max_size = max_configuration_file_size);

}  // namespace files
}  // namespace flashtally
