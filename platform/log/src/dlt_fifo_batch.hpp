#pragma once

// Debian's libdlt reaches the dlt-daemon over FIFOs; its header describes that build only so.
#ifndef DLT_LIB_USE_FIFO_IPC
#define DLT_LIB_USE_FIFO_IPC
#endif
#include <dlt/dlt_user.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ara {
namespace log {
namespace detail {

// Log messages for the dlt-daemon, written to its FIFO many at a time. libdlt writes each message with a writev of
// its own (and a getpid for its session id), which wakes the dlt-daemon once a message; a batch takes one write.
// The messages are framed as libdlt frames them on the FIFO: libdlt's header for a log message, then the standard
// header with ECU id, session id and timestamp, the extended header and the verbose payload. A write stays within
// PIPE_BUF, so that it reaches the FIFO whole or not at all, and never between the bytes of a message that libdlt
// writes at the same time. Only the sending thread uses it.
class Dlt_fifo_batch {
public:
    // One message in the batch; its payload is in the batch's bytes.
    struct Entry {
        DltContext* handle;
        DltLogLevelType level;
        std::size_t payload_offset;
        std::size_t payload_size;
        std::uint8_t arguments;
    };

    // The bytes of a write at most: what the FIFO takes whole.
    static constexpr std::size_t max_write_bytes = 4096;
    // How often a FIFO that could not be opened is tried again.
    static constexpr std::chrono::seconds reopen_interval{1};
    // What a message takes beyond its payload.
    static constexpr std::size_t framing_bytes = 4 + 4 + sizeof(DltStandardHeader) + DLT_SIZE_WEID + DLT_SIZE_WSID +
                                                 DLT_SIZE_WTMS + sizeof(DltExtendedHeader);

    Dlt_fifo_batch() = default;
    ~Dlt_fifo_batch();
    Dlt_fifo_batch(const Dlt_fifo_batch&) = delete;
    Dlt_fifo_batch& operator=(const Dlt_fifo_batch&) = delete;

    // The application id and the FIFO, "<folder>/dlt"; the session id is the process id.
    void start(const std::string& app_id, const std::string& fifo_path);
    // Opens the FIFO unless it is open, at most every reopen_interval; true when it is open. Never with a libdlt
    // whose framing on the FIFO this batch does not know: then libdlt carries every message.
    bool open();
    // Whether libdlt's version text (dlt_get_version) names a release that frames messages on the FIFO as this
    // batch does (2.18).
    static bool knows_framing_of(const std::string& libdlt_version);
    bool is_open() const noexcept { return descriptor_ >= 0; }
    void close();

    // Appends a message with the context's next message counter; false when the batch has no room for it (write
    // it out first) or the message would not fit into any batch.
    bool add(DltContext& handle, DltLogLevelType level, const char* payload, std::size_t payload_size,
             std::uint8_t arguments);
    // Writes the batch out and empties it. False when the FIFO did not take it (full, or no dlt-daemon reads it any
    // longer): nothing of it was written, the message counters are as before the batch, and entries() and bytes()
    // still hold it until clear(). After any failure but a full FIFO the FIFO is closed.
    bool write();
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    const char* bytes() const noexcept { return bytes_.data(); }
    bool empty() const noexcept { return entries_.empty(); }
    void clear() noexcept;

private:
    char app_id_[DLT_ID_SIZE]{};
    std::uint32_t session_id_{0};
    std::string fifo_path_;
    bool framing_known_{false};
    int descriptor_{-1};
    std::chrono::steady_clock::time_point next_open_{};
    // The messages of the batch as they are written, framed in place.
    std::array<char, max_write_bytes> bytes_{};
    std::size_t size_{0};
    // The batch's time stamp, taken with its first message: its messages are written at once.
    std::uint32_t uptime_{0};
    std::vector<Entry> entries_;
};

}  // namespace detail
}  // namespace log
}  // namespace ara
