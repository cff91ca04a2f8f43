#pragma once

#include "config/file_reader_if.hpp"

#include <string>

namespace flashtally {
namespace diagnostics {

class File_reader : public File_reader_if {
public:
    std::string get_content(const std::string& path) const override;
};

}  // namespace diagnostics
}  // namespace flashtally
