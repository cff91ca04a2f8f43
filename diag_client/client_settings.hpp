#pragma once

#include "platform/com/runtime/someip_settings.hpp"

#include <cstdint>
#include <string>

namespace flashtally {
namespace diag_client {

// The runtime settings of a process that only calls services: the manifest (empty: the installed one), with an
// own address when one is given; otherwise, on loopback, an address of the process's own, since the daemon may
// hold the manifest's. sd_port 0 keeps the manifest's port.
tov::com::runtime::Someip_settings client_someip_settings(const std::string& manifest, const std::string& address,
                                                          std::uint16_t sd_port);

}  // namespace diag_client
}  // namespace flashtally
