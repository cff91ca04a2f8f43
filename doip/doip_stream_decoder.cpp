#include "doip/doip_stream_decoder.hpp"

#include <algorithm>

namespace flashtally {
namespace doip {

Doip_stream_decoder::Doip_stream_decoder(const Doip_codec_if& codec) : codec_(codec) {}

std::vector<Stream_event> Doip_stream_decoder::feed(const std::uint8_t* data, std::size_t size)
{
    std::vector<Stream_event> events;
    std::size_t used = 0;
    while (used < size && state_ != State::closed) {
        const std::size_t left = size - used;
        if (state_ == State::header) {
            const std::size_t take = std::min(left, header_size - header_filled_);
            std::copy_n(data + used, take, header_.begin() + static_cast<std::ptrdiff_t>(header_filled_));
            header_filled_ += take;
            used += take;
            if (header_filled_ < header_size) {
                break;
            }
            header_filled_ = 0;
            const Header_check check = codec_.check_header(header_.data(), Transport::tcp);
            if (check.action == Header_check::Action::accept) {
                message_.header = check.header;
                message_.payload.clear();
                message_.payload.reserve(check.header.payload_length);
                state_ = State::payload;
            } else {
                Stream_event event;
                event.kind = Stream_event::Kind::refused_header;
                event.check = check;
                events.push_back(std::move(event));
                if (check.action == Header_check::Action::close) {
                    state_ = State::closed;
                    break;
                }
                to_skip_ = check.header.payload_length;
                state_ = State::skipping;
            }
        } else if (state_ == State::skipping) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, to_skip_));
            to_skip_ -= take;
            used += take;
        } else {
            const std::size_t missing = message_.header.payload_length - message_.payload.size();
            const std::size_t take = std::min(left, missing);
            message_.payload.insert(message_.payload.end(), data + used, data + used + take);
            used += take;
        }
        if (state_ == State::skipping && to_skip_ == 0) {
            state_ = State::header;
        }
        if (state_ == State::payload && message_.payload.size() == message_.header.payload_length) {
            Stream_event event;
            event.kind = Stream_event::Kind::message;
            event.message = std::move(message_);
            message_ = Doip_message{};
            events.push_back(std::move(event));
            state_ = State::header;
        }
    }
    return events;
}

}  // namespace doip
}  // namespace flashtally
