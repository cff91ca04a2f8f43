#pragma once

#include "doip/did_table_reader_if.hpp"

namespace flashtally {
namespace doip {

// Where the gateway looks for its table unless told otherwise; without a file there it serves both DIDs of
// instance 1.
constexpr const char default_did_table_path[] = FLASHTALLY_CONFIG_DIR "/flashtally_doip.json";

// {"dids": [{"did": "0x17F0", "service": "<service-id text>", "instance": "1"}, ...]}; "did" is a JSON number
// or a text in decimal or 0x-hex, "instance" defaults to "1". Each DID once, each service one whose answer the
// gateway knows.
class Did_table_reader final : public Did_table_reader_if {
public:
    Did_table read(const std::string& path) const override;
};

}  // namespace doip
}  // namespace flashtally
