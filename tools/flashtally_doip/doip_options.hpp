#pragma once

#include "doip/doip_gateway.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace flashtally {
namespace doip_tool {

// What one run of flashtally-doip is asked to do.
struct Doip_options {
    bool help{false};
    bool version{false};
    bool verbose{false};
    // Everything but the DID table, which comes from the file.
    doip::Gateway_settings gateway;
    // Empty: the installed table, or the two DIDs of flashtally when there is none.
    std::string did_table_path;
    // SOME/IP side, as the other tools take it. Empty or 0: the manifest's, on loopback an address of its own.
    std::string manifest;
    std::string address;
    std::uint16_t sd_port{0};
};

// Defaults of the gateway when no option changes them.
doip::Gateway_settings default_gateway_settings();

// Parses the arguments after the program name; "--option value" and "--option=value" both work. Throws
// cli::Usage_error on anything it cannot take.
Doip_options parse_doip_options(const std::vector<std::string>& arguments);

std::string doip_usage();

}  // namespace doip_tool
}  // namespace flashtally
