#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ara {
namespace log {
namespace detail {

// The application's end of the dlt-daemon's FIFO protocol, as every DLT application of the machine speaks it: the
// daemon's FIFO "<folder>/dlt" takes the registrations and the log messages, and the application's own FIFO
// "<folder>/dltpipes/dlt<pid>" brings the levels the daemon sets (dlt-control, a DLT viewer, the daemon's answer to
// a registration). The folder is DLT_PIPE_DIR, else /tmp. Control messages carry numbers in host order: both ends
// are on the same machine.
//
// Nothing here waits: the FIFOs are non-blocking, and a daemon that is not there (yet, or any longer) leaves the
// link detached until attach() finds it. While attached, the own FIFO's descriptor becomes readable when the daemon
// sends something and when it goes away, so a thread that polls it sleeps as long as nothing happens.
//
// Thread safety: add_context() may be called from any thread; the rest from the one thread that sends.
class Dlt_daemon_link {
public:
    enum class Write_result { written, full, gone };

    // A level the daemon set for the context of that index (add_context's).
    struct Level_change {
        std::size_t context_index;
        std::uint8_t level;
    };

    Dlt_daemon_link() = default;
    ~Dlt_daemon_link();
    Dlt_daemon_link(const Dlt_daemon_link&) = delete;
    Dlt_daemon_link& operator=(const Dlt_daemon_link&) = delete;

    // The folder from DLT_PIPE_DIR (else /tmp); makes the own FIFO and tries to attach.
    void start(const std::string& app_id, const std::string& app_description);
    // The folder's FIFOs, given as a path; for start() and for tests.
    void start(const std::string& app_id, const std::string& app_description, const std::string& folder);
    const std::string& daemon_fifo() const noexcept { return daemon_fifo_; }
    const std::string& own_fifo() const noexcept { return own_fifo_; }

    // Opens the daemon's FIFO and registers the application and every context with it; true when attached. The
    // daemon then answers each context with its level.
    bool attach();
    bool attached() const;
    // Registers the context now when attached, and at every attach; its index names it in level changes.
    std::size_t add_context(const std::string& id, const std::string& description, std::uint8_t level);

    // One write of whole messages, at most PIPE_BUF bytes, so that the FIFO takes it whole or not at all and it
    // never falls between the bytes of another writer's message. gone: no daemon reads the FIFO any longer; the link
    // is detached then.
    Write_result write(const char* bytes, std::size_t size);

    // The own FIFO, to poll for reading.
    int incoming_descriptor() const noexcept { return incoming_; }
    // Reads what the daemon sent and appends its level changes. When the daemon has gone (its end closed) the link
    // detaches.
    void read_incoming(std::vector<Level_change>& changes);

    // Unregisters the application and removes the own FIFO; the link stays detached afterwards.
    void stop();

private:
    struct Registered_context {
        char id[4];
        std::string description;
        std::uint8_t level;
    };

    bool write_locked(const char* bytes, std::size_t size, Write_result& result);
    bool send_context_locked(std::size_t index);
    void detach_locked();
    void reopen_incoming();
    void parse_incoming(std::vector<Level_change>& changes);

    char app_id_[4]{};
    std::string app_description_;
    std::int32_t pid_{0};
    std::string daemon_fifo_;
    std::string own_fifo_;
    int incoming_{-1};
    // What the daemon sent that is not a whole message yet.
    std::string incoming_bytes_;
    bool stopped_{false};

    mutable std::mutex mutex_;
    int outgoing_{-1};
    std::vector<Registered_context> contexts_;
};

}  // namespace detail
}  // namespace log
}  // namespace ara
