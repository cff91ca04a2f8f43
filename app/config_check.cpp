#include "app/config_check.hpp"

#include "app/fixed_paths.hpp"
#include "app/stats_service_builder.hpp"
#include "config/config_reader.hpp"
#include "config/file_reader.hpp"
#include "config/periodic_logging_conf.hpp"
#include "diag/application_scid_converter.hpp"
#include "wear/wear_config_reader.hpp"
#include "wear/wear_elems_builder.hpp"
#include "wear/wear_elems_factory.hpp"

#include "platform/com/runtime/someip_settings.hpp"
#include "platform/log/log_capture.hpp"
#include "platform/log/logging.hpp"

#include <exception>
#include <memory>
#include <ostream>

namespace flashtally {
namespace diagnostics {

namespace {

const char* finding_level(ara::log::LogLevel level)
{
    switch (level) {
    case ara::log::LogLevel::kFatal: return "fatal";
    case ara::log::LogLevel::kError: return "error";
    default: return "warn";
    }
}

}  // namespace

int check_config(std::ostream& out)
{
    ara::log::InitLogging("FTLY", "flashtally", ara::log::LogLevel::kWarn, ara::log::LogMode{}, "");
    const ara::log::Log_capture findings;
    bool would_start = true;
    try {
        // As the daemon starts: the communication runtime reads its manifest, then the service is assembled.
        tov::com::runtime::load_someip_settings(tov::com::runtime::default_someip_manifest_path());
        const Config_reader config(config_file_path, std::make_unique<File_reader>());
        const Periodic_logging_conf log_period(config.get_log_period());
        const Application_scid_converter scid_mapping(scid_mapping_file_path, std::make_unique<File_reader>());
        if (!config.get_own_instance_id()) {
            ara::log::LogWarn() << Stats_service_builder::no_own_instance_id_warning;
        }
        const Wear_config_reader wear_config(wear_config_file_path, std::make_unique<File_reader>());
        const Wear_elems_factory wear_factory;
        const Wear_elems_builder wear(wear_config, wear_factory, FLASHTALLY_STATE_DIR);
    } catch (const std::exception& error) {
        // What the daemon would log before it ends with exit status 1.
        ara::log::LogError() << error.what();
        would_start = false;
    }
    for (const ara::log::Log_record& record : findings.records()) {
        if (record.level != ara::log::LogLevel::kOff && record.level <= ara::log::LogLevel::kWarn) {
            out << finding_level(record.level) << ": " << record.text() << '\n';
        }
    }
    out << "flashtally " << (would_start ? "would start" : "would not start") << " with the configuration in "
        << FLASHTALLY_CONFIG_DIR << '\n';
    return would_start ? 0 : 1;
}

}  // namespace diagnostics
}  // namespace flashtally
