#include "config/file_reader.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace flashtally {
namespace diagnostics {

namespace {

// Only a regular file (or a link to one) is opened: opening a FIFO would block start-up until some writer
// appears, and a directory opens but cannot be read. Both count as not readable.
bool is_readable_file_type(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::string File_reader::get_content(const std::string& path) const
{
    std::ifstream stream;
    if (is_readable_file_type(path)) {
        stream.open(path, std::ios::in | std::ios::binary);
    }
    if (!stream.is_open()) {
        throw std::runtime_error("Json configuration file: " + path + " does not exist");
    }
    if (!nlohmann::json::accept(stream)) {
        throw std::runtime_error("Invalid json configuration file: " + path);
    }
    stream.clear();
    stream.seekg(0, std::ios::beg);
    return std::string{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace diagnostics
}  // namespace flashtally
