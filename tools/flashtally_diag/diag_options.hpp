#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace flashtally {
namespace diag_tool {

enum class Did { flash_tally_17f0, budget_exceedance_17f2, device_wear_17f4 };
enum class Command { read, cancel, bench, help, version };

// What one run of flashtally-diag is asked to do.
struct Diag_options {
    Command command{Command::help};
    Did did{Did::flash_tally_17f0};
    std::string instance_id{"1"};
    bool json{false};
    bool raw{false};
    std::chrono::milliseconds timeout{3000};
    // Empty: the manifest's (or, on loopback, one of this process's own).
    std::string address;
    // 0: the manifest's.
    std::uint16_t sd_port{0};
    // Empty: the installed manifest.
    std::string manifest;
    // Empty: the daemon's SCID mapping.
    std::string scid_map;
    std::size_t clients{1};
    std::size_t reads{100};
    // Unmeasured reads per client before the measured ones.
    std::size_t warmup{0};
};

// Throws cli::Usage_error naming the problem on a bad command line.
Diag_options parse_diag_options(int argc, const char* const* argv);

const char* usage_text();

}  // namespace diag_tool
}  // namespace flashtally
