#pragma once

#include "platform/log/log_level.hpp"
#include "platform/log/log_piece.hpp"
#include "platform/log/src/context.hpp"
#include "platform/log/src/dlt_daemon_link.hpp"
#include "platform/log/src/dlt_fifo_batch.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ara {
namespace log {
namespace detail {

// The remote back end: COVESA DLT, verbose mode, every piece a typed argument, over the dlt-daemon's FIFOs
// (Dlt_daemon_link). Nothing here blocks on the daemon: without one the messages are kept, up to a bound, and sent
// once it is there.
//
// Messages are handed to the daemon by a thread of its own, in the order they were written, many in one write: each
// write to the daemon's FIFO wakes the daemon, and the thread that logs need not wait for that. The thread sleeps
// while nothing is queued and the daemon sends nothing, without a timer: it wakes for a message, for a level the
// daemon sets and for a daemon that goes away, and it looks for a daemon every reattach_interval only while there is
// none. What the FIFO does not take at once (a daemon that falls behind) is held back and resent, and the thread
// takes no more while it holds some, as long as the queue has room: a dlt-daemon that keeps up on average loses
// nothing, and one that falls behind by more than the queue holds does not hold the logging threads up. What has to
// be dropped is counted and reported in a warning. At exit whatever is queued and held back goes to the daemon for a
// while; a crash loses what is still queued (the console has every line).
class Dlt_backend {
public:
    // How long the exit keeps resending what a daemon that is behind has not taken.
    static constexpr std::chrono::milliseconds resend_at_exit{500};
    // Bytes queued at most, each message counted with its packed pieces and
    // a fixed overhead; a writer beyond it waits until the thread has caught
    // up. Room for the warnings of a read of a thousand applications.
    static constexpr std::size_t max_queued_bytes = 512 * 1024;
    static constexpr std::size_t queued_message_overhead = 64;
    // Once a burst of at least this much has been sent, the thread returns the memory freed meanwhile to the system.
    static constexpr std::size_t trim_after_bytes = 256 * 1024;
    // The queue's buffer keeps at most this much room from one gathering to the next (a read of fifteen
    // applications at the default level queues about 10 KiB); the room of a larger burst is freed and handed back to
    // the system, so that it does not stay resident.
    static constexpr std::size_t kept_queue_room = 128 * 1024;
    // How long the thread gathers messages after the first one woke it: it then wakes at most once per gathering.
    static constexpr std::chrono::milliseconds gathering{2};
    // A gathering ends early once the queue holds this much, so that a sustained burst (many clients reading at the
    // default level) stays within the kept room; grown past it at every gathering, the buffer came from fresh pages
    // each time, about 3 page faults a read under the queue's lock.
    static constexpr std::size_t early_send_bytes = kept_queue_room / 2;
    // How long the exit waits for the queue to reach the daemon.
    static constexpr std::chrono::milliseconds drain_at_exit{1000};
    // While messages are held back (the FIFO was full), the next ones wait, what is held being resent every
    // resend_pause, as long as the dlt-daemon takes some within stall_limit and no writer waits for room in the
    // queue; a stalled daemon is offered what is held every stalled_resend_interval.
    static constexpr std::chrono::milliseconds resend_pause{1};
    static constexpr std::chrono::milliseconds stall_limit{200};
    static constexpr std::chrono::milliseconds stalled_resend_interval{100};
    // How often a daemon is looked for while there is none.
    static constexpr std::chrono::milliseconds reattach_interval{1000};
    // Bytes held back at most, unless DLT_USER_BUFFER_MAX (the DLT applications' own setting) says otherwise.
    static constexpr std::size_t default_held_bytes = 500000;
    // Messages dropped are reported at most this often, the first at once.
    static constexpr std::chrono::seconds drop_report_interval{60};

    // Registers the application. Call once, before any context is added.
    void start(const std::string& app_id, const std::string& app_description);
    bool started() const noexcept { return started_.load(); }
    // The pieces of a warning when the dlt-daemon's FIFO cannot be opened now: the FIFO, the reason and what to
    // check. Empty when it can, or when the back end has not started.
    std::vector<Log_piece> unreachable_daemon_warning() const;

    // Registers the context under its id; afterwards write() reaches DLT, and the context's level follows the
    // level the dlt-daemon sets for it.
    void add_context(Context& context);
    // Queues a copy of the message for the daemon; pieces as the stream packs them (packed_pieces.hpp).
    void write(const Context& context, LogLevel level, std::string_view pieces);
    // Waits until every message queued so far has been handed to the daemon or held back, or the time has passed.
    void drain(std::chrono::milliseconds limit);
    // The number of messages dropped, too much held back already, that are due to be reported now (see
    // drop_report_interval); zero when none are.
    std::uint64_t take_drop_report() noexcept;
    // At exit: every dropped message not reported yet.
    std::uint64_t take_final_drop_report() noexcept;

private:
    // The queue is one buffer of messages one after the other, each this head and then its packed pieces, texts
    // cut to what a message carries: a message costs a copy into it, no allocation of its own, and the sender takes
    // the whole buffer at once and hands back an empty one that keeps its room.
    struct Queued_head {
        Remote_context* remote;
        std::uint32_t packed_size;
        LogLevel level;
    };

    static void stop_at_exit();
    void run_sender();
    // The sender's: sleeps (unless it may not) until a message is queued, the daemon sends something or goes away, or
    // it is time to resend or to look for a daemon, and sees to what came.
    void wait_for_work(bool may_sleep);
    // The sender's: lets a burst join the queue for a gathering, or until a writer ends it early.
    void gather();
    void apply_level_changes();
    void try_attach();
    void deliver(Remote_context& remote, LogLevel level, std::string_view packed);
    void write_batch();
    // Holds the batch back, or drops it when too much is held already.
    void hold_batch();
    // Resends what is held back; true when nothing is held any longer.
    bool resend_held();
    void wait_until_caught_up();
    void finish_at_exit();
    void schedule_drop_report();

    std::atomic<bool> started_{false};
    static std::atomic<bool> exiting_;
    // The started back end, for the exit handler.
    static std::atomic<Dlt_backend*> started_backend_;

    std::mutex queue_mutex_;
    std::condition_variable sent_;
    std::string queue_;
    // The queue's messages, each counted with queued_message_overhead.
    std::size_t queued_bytes_{0};
    // The sender has taken messages off the queue and not handed all of them to the daemon yet.
    bool sending_{false};
    bool sender_idle_{false};
    // The sender gathers; the writer that fills the queue to early_send_bytes ends the gathering.
    bool gathering_now_{false};
    // The exit asks the sender for a last resend; the sender says when it is done.
    bool finish_requested_{false};
    bool finished_{false};
    // Wakes the sender.
    int wake_descriptor_{-1};
    bool drops_reported_{false};
    std::chrono::steady_clock::time_point last_drop_report_{};
    std::atomic<std::uint64_t> unreported_drops_{0};
    // Writers waiting for room in the queue.
    std::atomic<int> writers_waiting_{0};
    std::atomic<std::uint64_t> drops_to_report_{0};

    Dlt_daemon_link link_;
    // The contexts by their index in the link; appended under the registry's lock, read by the sender.
    static constexpr std::size_t max_contexts = 64;
    std::array<std::atomic<Context*>, max_contexts> contexts_{};
    // The sender's own: the batch being filled, the batches the FIFO did not take yet, in order, and their bytes.
    Dlt_fifo_batch batch_;
    std::deque<std::string> held_;
    std::size_t held_bytes_{0};
    std::size_t held_limit_{default_held_bytes};
    // The daemon took nothing of what is held within stall_limit; when it last took some.
    bool stalled_{false};
    std::chrono::steady_clock::time_point held_progress_{};
    std::chrono::steady_clock::time_point next_attach_{};
    std::vector<Dlt_daemon_link::Level_change> level_changes_;
    std::thread sender_;
};

}  // namespace detail
}  // namespace log
}  // namespace ara
