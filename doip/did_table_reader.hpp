#pragma once

#include "doip/did_table_reader_if.hpp"

namespace flashtally {
namespace doip {

// {"dids": [{"did": "0x17F0", "service": "<service-id text>", "instance": "1"}, ...]}; "did" is a JSON number
// or a text in decimal or 0x-hex, "instance" defaults to "1". Each DID once, each service one whose answer the
// gateway knows.
class Did_table_reader final : public Did_table_reader_if {
public:
    Did_table read(const std::string& path) const override;
};

}  // namespace doip
}  // namespace flashtally
