#include "wear/wear_config_reader.hpp"

#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace flashtally {
namespace diagnostics {

namespace {

using Json = nlohmann::json;

class Key_reader {
public:
    Key_reader(const Json& document, std::string file_name) : document(document), file_name(std::move(file_name)) {}

    [[noreturn]] void bad_value(const std::string& key, const std::string& why) const
    {
        throw Wear_config_error(file_name + ": bad value of \"" + key + "\": " + why, key, why);
    }

    const Json* find(const char* key) const
    {
        const auto found = document.find(key);
        return found == document.end() ? nullptr : &*found;
    }

    // A name of a single sysfs entry: it must not lead out of the folder it is looked up in.
    void read_entry_name(const char* key, std::string& name) const
    {
        const Json* value = find(key);
        if (value == nullptr) {
            return;
        }
        if (!value->is_string()) {
            bad_value(key, "needs a text");
        }
        const std::string text = value->get<std::string>();
        if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos ||
            text.find('\0') != std::string::npos) {
            bad_value(key, "needs the name of one entry, without \"/\", not \"" + text + "\"");
        }
        name = text;
    }

    void read_absolute_path(const char* key, std::string& path) const
    {
        const Json* value = find(key);
        if (value == nullptr) {
            return;
        }
        if (!value->is_string() || value->get<std::string>().empty() || value->get<std::string>()[0] != '/') {
            bad_value(key, "needs an absolute path");
        }
        path = value->get<std::string>();
    }

    void read_positive_number(const char* key, boost::optional<std::uint64_t>& number) const
    {
        const Json* value = find(key);
        if (value == nullptr) {
            return;
        }
        // Integers only: a fraction of a KiB, or a number beyond 64 bits, is no data sheet value.
        if (!value->is_number_integer() || (value->is_number_unsigned() ? value->get<std::uint64_t>() == 0
                                                                         : value->get<std::int64_t>() <= 0)) {
            bad_value(key, "needs a whole number from 1 to " +
                               std::to_string(std::numeric_limits<std::uint64_t>::max()));
        }
        number = value->get<std::uint64_t>();
    }

    void read_flag(const char* key, bool& flag) const
    {
        const Json* value = find(key);
        if (value == nullptr) {
            return;
        }
        if (!value->is_boolean()) {
            bad_value(key, "needs true or false");
        }
        flag = value->get<bool>();
    }

    void read_text(const char* key, std::string& text) const
    {
        const Json* value = find(key);
        if (value == nullptr) {
            return;
        }
        if (!value->is_string() || value->get<std::string>().empty()) {
            bad_value(key, "needs a non-empty text");
        }
        text = value->get<std::string>();
    }

private:
    const Json& document;
    std::string file_name;
};

}  // namespace

Wear_config_reader::Wear_config_reader(std::string path, std::unique_ptr<File_reader_if> file_reader)
    : path(std::move(path)), file_reader(std::move(file_reader))
{
}

boost::optional<Wear_config> Wear_config_reader::read() const
{
    // Only the absence of the file switches the feature off silently; a link to nowhere is a file that is there.
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found) {
        return boost::none;
    }
    const std::string file_name = std::filesystem::path(path).filename().string();
    std::string content;
    try {
        content = file_reader->get_content(path);
    } catch (const std::exception& failure) {
        throw Wear_config_error(failure.what(), "", failure.what());
    }
    return parse(Json::parse(content, nullptr, false), file_name);
}

Wear_config Wear_config_reader::parse(const nlohmann::json& document, const std::string& file_name)
{
    if (!document.is_object()) {
        throw Wear_config_error(file_name + ": needs a JSON object", "", "needs a JSON object");
    }
    const Key_reader keys(document, file_name);
    Wear_config config;
    const Json* device = keys.find("device");
    if (device != nullptr && device->is_string() && device->get<std::string>() == auto_device) {
        config.device = auto_device;
    } else {
        keys.read_entry_name("device", config.device);
    }
    keys.read_entry_name("partition", config.partition);
    keys.read_absolute_path("sysfs_root", config.sysfs_root);
    keys.read_positive_number("rated_endurance_kib", config.rated_endurance_kib);
    keys.read_flag("offer_did", config.offer_did);
    keys.read_text("instance", config.instance);
    return config;
}

}  // namespace diagnostics
}  // namespace flashtally
