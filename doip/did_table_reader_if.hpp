#pragma once

#include "doip/did_table.hpp"

#include <string>

namespace flashtally {
namespace doip {

// Reads the DID table of the gateway's configuration file.
class Did_table_reader_if {
public:
    virtual ~Did_table_reader_if() = default;

    // Throws std::runtime_error naming the file and the fault for a file that cannot be read, is not JSON or
    // holds a bad table.
    virtual Did_table read(const std::string& path) const = 0;
};

}  // namespace doip
}  // namespace flashtally
