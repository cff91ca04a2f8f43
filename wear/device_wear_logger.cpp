#include "wear/device_wear_logger.hpp"

#include "supervision/stats_context.hpp"

#include <cstdio>
#include <utility>

namespace flashtally {
namespace diagnostics {

namespace {

void append(std::string& text, const std::string& piece)
{
    text += (text.empty() ? "" : " ") + piece;
}

// Register values as the device documentation writes them: 0x0B.
std::string register_text(std::uint8_t value)
{
    char digits[8];
    std::snprintf(digits, sizeof(digits), "0x%02X", value);
    return digits;
}

void append_estimates(std::string& text, const Device_wear& wear)
{
    if (!wear.device.empty()) {
        append(text, "device(" + wear.device + ")");
    }
    if (wear.life_time_estimate_a) {
        append(text, "life time estimate A(" + register_text(*wear.life_time_estimate_a) + ")");
    }
    if (wear.life_time_estimate_b) {
        append(text, "life time estimate B(" + register_text(*wear.life_time_estimate_b) + ")");
    }
    if (wear.pre_eol_info) {
        append(text, "pre-EOL info(" + register_text(*wear.pre_eol_info) + ")");
    }
}

}  // namespace

std::string device_wear_values_text(const Device_wear& wear)
{
    std::string text;
    append_estimates(text, wear);
    if (wear.file_system_lifetime_written_kib) {
        append(text, "file system writes(" + wear.partition + ", " +
                         std::to_string(*wear.file_system_lifetime_written_kib) + " KiB)");
    }
    if (wear.device_written_since_boot_kib) {
        append(text, "device writes since boot(" + std::to_string(*wear.device_written_since_boot_kib) + " KiB)");
    }
    return text.empty() ? "nothing known" : text;
}

std::string device_wear_estimates_text(const Device_wear& wear)
{
    std::string text;
    append_estimates(text, wear);
    return text;
}

Device_wear_logger::Device_wear_logger(std::shared_ptr<const Device_wear_source_if> source)
    : source(std::move(source)), logger(ara::log::CreateLogger(stats_context_id, stats_context_description))
{
}

void Device_wear_logger::log_device_wear()
{
    const Device_wear wear = source->read();
    ara::log::LogStream(ara::log::LogLevel::kInfo, logger) << "Device wear" << device_wear_values_text(wear);
    if (!warned && is_worn(wear)) {
        warned = true;
        ara::log::LogStream(ara::log::LogLevel::kWarn, logger)
            << "Flash device wearing out:" << device_wear_estimates_text(wear);
    }
}

}  // namespace diagnostics
}  // namespace flashtally
