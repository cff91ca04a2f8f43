#pragma once

#include "doip/doip_codec_if.hpp"
#include "doip/doip_stream_decoder_if.hpp"

#include <array>
#include <cstdint>

namespace flashtally {
namespace doip {

class Doip_stream_decoder final : public Doip_stream_decoder_if {
public:
    // The codec outlives the decoder.
    explicit Doip_stream_decoder(const Doip_codec_if& codec);

    std::vector<Stream_event> feed(const std::uint8_t* data, std::size_t size) override;

private:
    enum class State { header, payload, skipping, closed };

    const Doip_codec_if& codec_;
    State state_{State::header};
    std::array<std::uint8_t, header_size> header_{};
    std::size_t header_filled_{0};
    Doip_message message_;
    // Bytes of a discarded payload still to skip.
    std::uint64_t to_skip_{0};
};

}  // namespace doip
}  // namespace flashtally
