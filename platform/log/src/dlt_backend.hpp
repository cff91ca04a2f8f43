#pragma once

#include "platform/log/log_level.hpp"
#include "platform/log/log_piece.hpp"
#include "platform/log/src/context.hpp"
#include "platform/log/src/dlt_fifo_batch.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ara {
namespace log {
namespace detail {

// The remote back end: COVESA DLT through libdlt, verbose mode, every piece a
// typed argument. Without a running dlt-daemon libdlt buffers and retries in
// the background; nothing here blocks on it.
//
// Messages are handed to libdlt by a thread of its own, in the order they were
// written: each one costs libdlt a write to the dlt-daemon's FIFO, which wakes
// the daemon, and the thread that logs need not wait for that. The thread
// sleeps while nothing is queued. It hands libdlt no more while libdlt holds
// messages back for a full FIFO, so that libdlt's buffer does not overflow, as
// long as the queue has room: a dlt-daemon that keeps up on average loses
// nothing, and one that falls behind by more than the queue holds does not
// hold the logging threads up. What libdlt drops is counted and reported in a
// warning. At exit
// whatever is queued goes to libdlt before libdlt's own exit handler sends its
// buffer; a crash loses what is still queued (the console has every line).
class Dlt_backend {
public:
    // How long libdlt may keep resending buffered messages when the process
    // exits; without a bound it waits ten seconds for an absent daemon.
    static constexpr std::chrono::milliseconds resend_at_exit{500};
    // Bytes queued at most, each message counted with its packed pieces and
    // a fixed overhead; a writer beyond it waits until the thread has caught
    // up. Room for the warnings of a read of a thousand applications.
    static constexpr std::size_t max_queued_bytes = 512 * 1024;
    static constexpr std::size_t queued_message_overhead = 64;
    // After handing libdlt a batch this large the thread returns the memory freed meanwhile to the system.
    static constexpr std::size_t trim_after_bytes = 256 * 1024;
    // The queue's buffer keeps at most this much room from one gathering to the next (a read of fifteen
    // applications at the default level queues about 10 KiB); the room of a larger burst (many clients reading at
    // the default level) is freed and handed back to the system, so that it does not stay resident.
    static constexpr std::size_t kept_queue_room = 128 * 1024;
    // How long the thread gathers messages after the first one woke it: it then
    // wakes at most once per gathering, however busy the logging.
    static constexpr std::chrono::milliseconds gathering{2};
    // How long the exit waits for the queue to reach libdlt.
    static constexpr std::chrono::milliseconds drain_at_exit{1000};
    // While libdlt holds messages back (the FIFO was full), the next one waits,
    // libdlt resending what fits every resend_pause, as long as the dlt-daemon
    // takes some within stall_limit and no writer waits for room in the queue;
    // so libdlt's buffer does not overflow while the queue can take the slack.
    static constexpr std::chrono::milliseconds resend_pause{1};
    static constexpr std::chrono::milliseconds stall_limit{200};
    // Messages libdlt dropped are reported at most this often, the first at once.
    static constexpr std::chrono::seconds drop_report_interval{60};

    // Registers the application. Call once, before any context is added. libdlt writes notices of its own (a
    // FIFO it cannot open yet, messages it lost at exit) as bare lines to standard output; where that is the
    // journal they would lose their priority there, so they go to syslog instead, which keeps it.
    void start(const std::string& app_id, const std::string& app_description, bool notices_to_syslog);
    bool started() const noexcept { return started_.load(); }
    // The pieces of a warning when the dlt-daemon's FIFO cannot be opened now (tried as libdlt opens it): the FIFO,
    // the reason and what to check. Empty when it can, or when the back end has not started.
    std::vector<Log_piece> unreachable_daemon_warning() const;

    // Registers the context under its id; afterwards write() reaches DLT, and the context's level follows the
    // level the dlt-daemon sets for it.
    void add_context(Context& context);
    // Queues a copy of the message for libdlt; pieces as the stream packs them (packed_pieces.hpp).
    void write(const Context& context, LogLevel level, std::string_view pieces);
    // Waits until every message queued so far has been handed to libdlt, or the time has passed.
    void drain(std::chrono::milliseconds limit);
    // The number of messages libdlt dropped, its buffer full, that are due to be reported now (see
    // drop_report_interval); zero when none are.
    std::uint64_t take_drop_report() noexcept;
    // At exit: every dropped message not reported yet.
    std::uint64_t take_final_drop_report() noexcept;

private:
    // The queue is one buffer of messages one after the other, each this head and then its packed pieces, texts
    // cut to what a message carries: a message costs a copy into it, no allocation of its own, and the sender takes
    // the whole buffer at once and hands back an empty one that keeps its room.
    struct Queued_head {
        const Remote_context* remote;
        std::uint32_t packed_size;
        LogLevel level;
    };
    struct Queued_message {
        const Remote_context* remote;
        LogLevel level;
        std::string_view packed;
    };

    static void stop_at_exit();
    void run_sender();
    void wait_until_libdlt_caught_up();
    // The sender's: hands the message on, in a batch for the FIFO or through libdlt.
    void deliver(const Queued_message& message);
    void write_batch();
    static bool libdlt_holds_nothing();
    // Through libdlt; a message libdlt drops is counted.
    void send(DltContext& handle, DltLogLevelType level, const char* payload, std::size_t size,
              std::uint8_t arguments);
    void schedule_drop_report();

    std::atomic<bool> started_{false};
    static std::atomic<bool> exiting_;
    // The started back end, for the exit handler.
    static std::atomic<Dlt_backend*> started_backend_;

    std::mutex queue_mutex_;
    std::condition_variable queued_;
    std::condition_variable sent_;
    std::string queue_;
    // The queue's messages, each counted with queued_message_overhead.
    std::size_t queued_bytes_{0};
    // The sender has taken messages off the queue and not handed all of them to libdlt yet.
    bool sending_{false};
    bool sender_idle_{false};
    // The sender's own: libdlt's buffer did not empty within stall_limit.
    bool libdlt_stalled_{false};
    bool drops_reported_{false};
    std::chrono::steady_clock::time_point last_drop_report_{};
    std::atomic<std::uint64_t> unreported_drops_{0};
    // Writers waiting for room in the queue.
    std::atomic<int> writers_waiting_{0};
    std::atomic<std::uint64_t> drops_to_report_{0};
    // The sender's own: the batch for the FIFO, whether this batch goes there, and whether libdlt has sent a
    // message since the FIFO was opened.
    Dlt_fifo_batch batch_;
    bool direct_{false};
    bool libdlt_verified_{false};
    std::thread sender_;
};

}  // namespace detail
}  // namespace log
}  // namespace ara
