#pragma once

#include "platform/com/src/someip_message.hpp"

#include <asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tov {
namespace com {
namespace someip {

// Bytes received on a stream connection, cut into SOME/IP messages by their length field. One
// read may bring many messages (a pipelined burst) or part of one. Holds at most one message and
// one read chunk.
class Message_buffer {
public:
    enum class Front { complete, incomplete, untrustworthy };

    // Room to receive into, at least one read chunk.
    asio::mutable_buffer prepare();
    void commit(std::size_t size) noexcept { end_ += size; }

    // The message at the front: its header, and with complete its payload (valid until pop()).
    Front front(std::size_t max_payload, Header& header) const;
    const std::uint8_t* payload() const noexcept { return bytes_.data() + begin_ + header_size; }
    void pop(const Header& header) noexcept;

    bool empty() const noexcept { return begin_ == end_; }
    void release();

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t begin_{0};
    std::size_t end_{0};
};

}  // namespace someip
}  // namespace com
}  // namespace tov
