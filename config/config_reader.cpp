#include "config/config_reader.hpp"

#include "config/json_number_conversion.hpp"
#include "platform/log/logging.hpp"

#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>

namespace flashtally {
namespace diagnostics {

Config_reader::Config_reader(const std::string& path, std::unique_ptr<File_reader_if> file_reader)
{
    const std::string content = file_reader->get_content(path);
    document = nlohmann::json::parse(content);
    read_pm_instance_id();
    read_own_instance_id();
    read_log_period();
}

boost::optional<std::chrono::minutes> Config_reader::get_log_period() const { return log_period; }

std::string Config_reader::get_pm_instance_id() const { return pm_instance_id; }

boost::optional<std::string> Config_reader::get_own_instance_id() const { return own_instance_id; }

std::string Config_reader::read_instance_id(const std::string& key) const
{
    std::string instance_id = document.at(key).get<std::string>();
    if (instance_id.empty()) {
        throw std::runtime_error("Empty " + key + " in configuration file");
    }
    return instance_id;
}

void Config_reader::read_pm_instance_id() { pm_instance_id = read_instance_id(pm_instance_id_key); }

void Config_reader::read_own_instance_id()
{
    try {
        own_instance_id = read_instance_id(own_instance_id_key);
    } catch (const std::exception& e) {
        ara::log::LogWarn() << "Exception:" << e.what() << "caught while reading parameter" << own_instance_id_key;
    }
}

void Config_reader::read_log_period()
{
    try {
        const std::int64_t minutes = to_int64(document.at(log_period_key));
        // The limits are where out-of-range numbers end up; none of them is a period anyone configured.
        const bool at_a_limit =
            minutes == std::numeric_limits<std::int64_t>::max() || minutes == std::numeric_limits<std::int64_t>::min();
        if (at_a_limit) {
            throw std::out_of_range("Value " + std::to_string(minutes) + " out of range");
        }
        log_period = std::chrono::minutes{minutes};
    } catch (const std::exception& e) {
        ara::log::LogDebug() << "Exception:" << e.what() << "caught while reading parameter" << log_period_key;
    }
}

}  // namespace diagnostics
}  // namespace flashtally
