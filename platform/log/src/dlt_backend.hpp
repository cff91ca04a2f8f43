#pragma once

#include "platform/log/log_level.hpp"
#include "platform/log/log_piece.hpp"
#include "platform/log/src/context.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace ara {
namespace log {
namespace detail {

// The remote back end: COVESA DLT through libdlt, verbose mode, every piece a
// typed argument. Without a running dlt-daemon libdlt buffers and retries in
// the background; nothing here blocks on it.
class Dlt_backend {
public:
    // How long libdlt may keep resending buffered messages when the process
    // exits; without a bound it waits ten seconds for an absent daemon.
    static constexpr std::chrono::milliseconds resend_at_exit{500};

    // Registers the application. Call once, before any context is added.
    void start(const std::string& app_id, const std::string& app_description);
    bool started() const noexcept { return started_.load(); }
    // The pieces of a warning when the dlt-daemon's FIFO cannot be opened now (tried as libdlt opens it): the FIFO,
    // the reason and what to check. Empty when it can, or when the back end has not started.
    std::vector<Log_piece> unreachable_daemon_warning() const;

    // Registers the context under its id; afterwards write() reaches DLT.
    void add_context(Context& context);
    void write(const Context& context, LogLevel level, const std::vector<Log_piece>& pieces) const;

private:
    static void stop_at_exit();

    std::atomic<bool> started_{false};
    static std::atomic<bool> exiting_;
};

}  // namespace detail
}  // namespace log
}  // namespace ara
