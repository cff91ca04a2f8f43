#pragma once

#include "doip/doip_protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flashtally {
namespace doip {

// One thing the bytes of a TCP connection came to: a whole message, or a header the gateway refuses.
struct Stream_event {
    enum class Kind { message, refused_header };
    Kind kind{Kind::message};
    Doip_message message;
    // For refused_header: the negative acknowledge code and whether the connection ends.
    Header_check check;
};

// Splits the byte stream of one TCP connection into DoIP messages.
class Doip_stream_decoder_if {
public:
    virtual ~Doip_stream_decoder_if() = default;

    // Takes the next received bytes and returns the events they complete, in order. Payloads of discarded
    // messages are skipped without being kept. After an event whose action is close, nothing more is decoded.
    virtual std::vector<Stream_event> feed(const std::uint8_t* data, std::size_t size) = 0;
};

}  // namespace doip
}  // namespace flashtally
