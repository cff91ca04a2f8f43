#include "platform/com/src/message_buffer.hpp"

#include <cstring>

namespace tov {
namespace com {
namespace someip {
namespace {

// Bytes asked of the socket at least per read: a pipelined burst costs few reads.
constexpr std::size_t read_chunk = 16 * 1024;

}  // namespace

asio::mutable_buffer Message_buffer::prepare()
{
    if (begin_ == end_) {
        begin_ = 0;
        end_ = 0;
    }
    if (bytes_.size() - end_ < read_chunk) {
        if (begin_ != 0U) {
            std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (bytes_.size() - end_ < read_chunk) {
            bytes_.resize(end_ + read_chunk);
        }
    }
    return asio::buffer(bytes_.data() + end_, bytes_.size() - end_);
}

Message_buffer::Front Message_buffer::front(std::size_t max_payload, Header& header) const
{
    if (end_ - begin_ < header_size) {
        return Front::incomplete;
    }
    header = decode_header(bytes_.data() + begin_);
    if (!length_acceptable(header, max_payload)) {
        return Front::untrustworthy;
    }
    return end_ - begin_ < header_size + header.payload_size() ? Front::incomplete : Front::complete;
}

void Message_buffer::pop(const Header& header) noexcept { begin_ += header_size + header.payload_size(); }

void Message_buffer::release()
{
    bytes_ = {};
    begin_ = 0;
    end_ = 0;
}

}  // namespace someip
}  // namespace com
}  // namespace tov
