#pragma once

#include "platform/log/src/dlt_user_header.hpp"

#include <dlt/dlt_common.h>
#include <dlt/dlt_types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ara {
namespace log {
namespace detail {

// Log messages for the dlt-daemon, framed to be written to its FIFO many at a time: one write, and one wake-up of
// the daemon, for the lot. Each message is framed as DLT applications frame it on the FIFO: the header of a log
// message, then the standard header with ECU id, session id and timestamp, the extended header and the verbose
// payload. A batch stays within PIPE_BUF, so that the FIFO takes it whole or not at all, and never between the bytes
// of a message another writer writes at the same time. Only the sending thread uses it.
class Dlt_fifo_batch {
public:
    // The bytes of a write at most: what the FIFO takes whole.
    static constexpr std::size_t max_write_bytes = 4096;
    // What a message takes beyond its payload.
    static constexpr std::size_t framing_bytes = dlt_user_header_bytes + sizeof(DltStandardHeader) + DLT_SIZE_WEID +
                                                 DLT_SIZE_WSID + DLT_SIZE_WTMS + sizeof(DltExtendedHeader);

    // The application id; the session id is the process id.
    void start(const std::string& app_id);

    // Appends a message of the context (its four-character id) with its next message counter; false when the batch
    // has no room for it (write it out first) or the message would not fit into any batch.
    bool add(const char (&context_id)[DLT_ID_SIZE], std::uint8_t& counter, DltLogLevelType level, const char* payload,
             std::size_t payload_size, std::uint8_t arguments);
    const char* bytes() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return size_; }
    std::size_t count() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    void clear() noexcept;

private:
    char app_id_[DLT_ID_SIZE]{};
    std::uint32_t session_id_{0};
    // The messages of the batch as they are written, framed in place.
    std::array<char, max_write_bytes> bytes_{};
    std::size_t size_{0};
    std::size_t count_{0};
    // The batch's time stamp, taken with its first message: its messages are written at once.
    std::uint32_t uptime_{0};
};

}  // namespace detail
}  // namespace log
}  // namespace ara
