#include "diag_client/client_settings.hpp"

namespace flashtally {
namespace diag_client {

namespace {

bool is_loopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

}  // namespace

tov::com::runtime::Someip_settings client_someip_settings(const std::string& manifest, const std::string& address,
                                                          std::uint16_t sd_port)
{
    auto settings = tov::com::runtime::load_someip_settings(
        manifest.empty() ? tov::com::runtime::default_someip_manifest_path() : manifest);
    if (!address.empty()) {
        settings.interface_address = address;
    } else if (is_loopback(settings.interface_address)) {
        settings.interface_address = tov::com::runtime::own_loopback_address();
    }
    if (sd_port != 0) {
        settings.sd_port = sd_port;
    }
    return settings;
}

}  // namespace diag_client
}  // namespace flashtally
