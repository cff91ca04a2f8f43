#pragma once

#include "config/file_reader_if.hpp"
#include "wear/wear_config_reader_if.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <string>

namespace flashtally {
namespace diagnostics {

// Reads flashtally_wear.json: keys it does not know are left alone, a key it knows must hold a usable value.
class Wear_config_reader : public Wear_config_reader_if {
public:
    static constexpr std::array<const char*, 6> known_keys{"device",   "partition",         "sysfs_root",
                                                           "offer_did", "rated_endurance_kib", "instance"};

    Wear_config_reader(std::string path, std::unique_ptr<File_reader_if> file_reader);

    boost::optional<Wear_config> read() const override;

    // The configuration of a document, for a reader of the file's text; throws Wear_config_error.
    static Wear_config parse(const nlohmann::json& document, const std::string& file_name);

private:
    std::string path;
    std::unique_ptr<File_reader_if> file_reader;
};

}  // namespace diagnostics
}  // namespace flashtally
