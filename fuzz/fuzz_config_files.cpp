// Both JSON files of the daemon, read through their readers from a real file as at start-up.
#include "config/config_reader.hpp"
#include "config/file_reader.hpp"
#include "config/periodic_logging_conf.hpp"
#include "diag/application_scid_converter.hpp"

#include "platform/log/logging.hpp"

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

namespace {

const std::string& input_path()
{
    static const std::string path = "/tmp/fuzz_config_files." + std::to_string(::getpid()) + ".json";
    return path;
}

void write_input(const std::uint8_t* data, std::size_t size)
{
    std::ofstream stream(input_path(), std::ios::out | std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    ara::log::InitLogging("FTLY", "fuzzing", ara::log::LogLevel::kOff, ara::log::LogMode::kConsole, "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using flashtally::diagnostics::Application_scid_converter;
    using flashtally::diagnostics::Config_reader;
    using flashtally::diagnostics::File_reader;
    using flashtally::diagnostics::Periodic_logging_conf;

    write_input(data, size);
    try {
        const Config_reader reader(input_path(), std::make_unique<File_reader>());
        if (reader.get_pm_instance_id().empty()) {
            std::abort();
        }
        const auto own_instance_id = reader.get_own_instance_id();
        if (own_instance_id && own_instance_id->empty()) {
            std::abort();
        }
        const Periodic_logging_conf conf(reader.get_log_period());
        if (conf.get_period() < std::chrono::minutes(1) || conf.get_period() > std::chrono::minutes(1440)) {
            std::abort();
        }
    } catch (const std::exception&) {
        // A configuration that cannot be used ends start-up; that is the expected outcome here.
    }
    // Never throws, whatever the file holds.
    const Application_scid_converter converter(input_path(), std::make_unique<File_reader>());
    (void)converter.get_scid("navigation");
    // Removed after every input: libFuzzer may end the process without running exit handlers.
    ::unlink(input_path().c_str());
    return 0;
}
