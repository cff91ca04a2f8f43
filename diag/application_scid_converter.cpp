#include "diag/application_scid_converter.hpp"

#include "config/json_number_conversion.hpp"
#include "platform/log/logging.hpp"

#include <exception>
#include <utility>

namespace flashtally {
namespace diagnostics {

Application_scid_converter::Application_scid_converter(const std::string& path,
                                                       std::unique_ptr<File_reader_if> file_reader)
{
    // Released before construction ends: the reader is not needed afterwards.
    const std::unique_ptr<File_reader_if> reader = std::move(file_reader);
    try {
        read_scid_mapping(path, *reader);
    } catch (const std::exception& e) {
        ara::log::LogWarn() << "Exception:" << e.what() << "caught while reading scid mapping";
        return;
    }
    log_scid_mapping();
}

std::uint64_t Application_scid_converter::get_scid(const std::string& name) const
{
    const auto found = scid_mapping.find(name);
    if (found != scid_mapping.end()) {
        return found->second;
    }
    ara::log::LogWarn() << "SCID mapping for" << name << "not found, returning default value (0)";
    return 0U;
}

void Application_scid_converter::read_scid_mapping(const std::string& path, const File_reader_if& file_reader)
{
    const std::string content = file_reader.get_content(path);
    convert_to_map(nlohmann::json::parse(content));
}

void Application_scid_converter::convert_to_map(const nlohmann::json& json)
{
    // A "mappings" value that is not an array is walked as the library walks any value: an object's member
    // values, nothing for null, a single value once.
    for (const nlohmann::json& entry : json.at("mappings")) {
        try {
            const nlohmann::json& app_name = entry.at("app_name");
            const nlohmann::json& scid = entry.at("scid");
            std::string name = app_name.get<std::string>();
            const std::uint64_t scid_value = to_uint64(scid);
            // The first entry of a name wins; later ones are dropped.
            scid_mapping.emplace(std::move(name), scid_value);
        } catch (const std::exception& e) {
            ara::log::LogWarn() << "Exception:" << e.what() << "caught while reading mapping entry";
        }
    }
}

void Application_scid_converter::log_scid_mapping() const
{
    ara::log::LogDebug() << "SCID mapping of applications loaded, content:";
    for (const auto& [name, scid] : scid_mapping) {
        ara::log::LogDebug() << "Application ID:" << name << "SCID:" << scid;
    }
}

}  // namespace diagnostics
}  // namespace flashtally
