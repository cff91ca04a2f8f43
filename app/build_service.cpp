#include "app/build_service.hpp"

#include "app/fixed_paths.hpp"
#include "app/signal_handler.hpp"
#include "app/stats_service_builder.hpp"
#include "app/stats_service_elems_factory.hpp"
#include "app/stop_flag.hpp"
#include "config/config_reader.hpp"
#include "config/file_reader.hpp"

namespace flashtally {
namespace diagnostics {

std::unique_ptr<Stats_service_if> build_service()
{
    // Only needed while the service is assembled; the installed signal handlers stay.
    Signal_handler signal_handler(handle_stop_signal);
    Config_reader config(config_file_path, std::make_unique<File_reader>());
    const Stats_service_elems_factory factory{};
    const Stats_service_builder builder(config, signal_handler, factory);
    return builder.build(stop_flag);
}

}  // namespace diagnostics
}  // namespace flashtally
