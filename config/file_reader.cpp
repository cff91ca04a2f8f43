#include "config/file_reader.hpp"

#include "files/regular_file.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <system_error>

namespace flashtally {
namespace diagnostics {

std::string File_reader::get_content(const std::string& path) const
{
    // Only a regular file (or a link to one) of a bounded size is read: a FIFO would block start-up until some
    // writer appears, /dev/zero would be read until the memory runs out, and a directory cannot be read. All of
    // them count as not readable.
    std::string content;
    files::Read_status status = files::Read_status::missing;
    try {
        status = files::read_regular_file(path, files::max_configuration_file_size, files::Symbolic_links::follow,
                                          content);
    } catch (const std::system_error&) {
        status = files::Read_status::missing;
    }
    if (status != files::Read_status::read) {
        throw std::runtime_error("Json configuration file: " + path + " does not exist");
    }
    if (!nlohmann::json::accept(content)) {
        throw std::runtime_error("Invalid json configuration file: " + path);
    }
    return content;
}

}  // namespace diagnostics
}  // namespace flashtally
