#pragma once

#include "config/file_reader_if.hpp"
#include "diag/application_scid_converter_if.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace flashtally {
namespace diagnostics {

// The mapping of application names to SCIDs, read once at construction. A missing or broken file leaves the
// mapping empty or partial with a warning; it never stops construction. Read-only afterwards, so lookups from
// several threads need no lock.
class Application_scid_converter : public Application_scid_converter_if {
public:
    // The file reader is used during construction only.
    Application_scid_converter(const std::string& path, std::unique_ptr<File_reader_if> file_reader);

    std::uint64_t get_scid(const std::string& name) const override;

    // Every name with its SCID, for tools that show names beside SCIDs.
    const std::map<std::string, std::uint64_t>& get_mapping() const { return scid_mapping; }

private:
    void read_scid_mapping(const std::string& path, const File_reader_if& file_reader);
    void convert_to_map(const nlohmann::json& json);
    void log_scid_mapping() const;

    std::map<std::string, std::uint64_t> scid_mapping;
};

}  // namespace diagnostics
}  // namespace flashtally
