#pragma once

#include <string>

namespace flashtally {
namespace diagnostics {

// Reads a whole JSON file after checking that it holds one JSON value.
class File_reader_if {
public:
    virtual ~File_reader_if() = default;
    // The whole content of the file at the path; throws std::runtime_error when
    // the file cannot be opened or is not valid JSON.
    virtual std::string get_content(const std::string& path) const = 0;
};

}  // namespace diagnostics
}  // namespace flashtally
