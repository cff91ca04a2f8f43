#pragma once

#include <boost/optional.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace flashtally {
namespace pm_sim {

// How the simulator answers get_KVS_statistics.
enum class Answer_mode {
    statistics,  // the applications of the file
    error_code,  // the given return code, empty payload
    malformed,   // a reply whose map length announces more bytes than follow
    no_answer,   // accepted, never answered
};

struct Pm_sim_options {
    bool help{false};
    bool version{false};
    std::string instance_id;
    std::string apps_path;
    boost::optional<std::string> address;
    boost::optional<std::uint16_t> sd_port;
    boost::optional<std::string> manifest_path;
    Answer_mode answer_mode{Answer_mode::statistics};
    std::uint8_t error_code{0};
    std::chrono::milliseconds delay{0};
    // 0: the delay holds for every call, else for the first this many.
    std::uint64_t delayed_calls{0};
    // 0: run until a stop signal.
    std::uint64_t exit_after{0};
    std::uint64_t writes_per_call{0};
};

// Parses the arguments after the program name; "--option value" and "--option=value" both work. Throws
// cli::Usage_error naming the problem on anything it cannot take.
Pm_sim_options parse_pm_sim_options(const std::vector<std::string>& arguments);

std::string pm_sim_usage();

}  // namespace pm_sim
}  // namespace flashtally
