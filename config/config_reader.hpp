#pragma once

#include "config/config_reader_if.hpp"
#include "config/file_reader_if.hpp"

#include <boost/optional.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace flashtally {
namespace diagnostics {

// Reads the configuration file once, at construction. Throws when the file cannot be used or the statistics
// service's instance id is missing or not valid; the optional parameters are left absent with a message.
class Config_reader : public Config_reader_if {
public:
    // The file reader is used during construction only.
    Config_reader(const std::string& path, std::unique_ptr<File_reader_if> file_reader);

    boost::optional<std::chrono::minutes> get_log_period() const override;
    std::string get_pm_instance_id() const override;
    boost::optional<std::string> get_own_instance_id() const override;

private:
    std::string read_instance_id(const std::string& key) const;
    void read_pm_instance_id();
    void read_own_instance_id();
    void read_log_period();

    const std::string log_period_key{"log_period"};
    const std::string pm_instance_id_key{"pm_instance_id"};
    const std::string own_instance_id_key{"own_instance_id"};
    boost::optional<std::chrono::minutes> log_period;
    std::string pm_instance_id;
    boost::optional<std::string> own_instance_id;
    nlohmann::json document;
};

}  // namespace diagnostics
}  // namespace flashtally
