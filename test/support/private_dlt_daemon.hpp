#pragma once

#include "platform/log/log_piece.hpp"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace flashtally {
namespace testing {

// One verbose log message as a DLT client receives it over TCP.
struct Dlt_message {
    std::string app_id;
    std::string context_id;
    // The sender's session id from the standard header, when it carries one.
    std::optional<std::uint32_t> session_id;
    std::uint8_t level{0};
    bool verbose{false};
    std::vector<ara::log::Log_piece> arguments;
    // False when an argument was of a type the decoder does not know; the arguments stop before it.
    bool arguments_understood{true};
    // Only the string arguments, in order.
    std::vector<std::string> texts;
};

// A dlt-daemon of its own (pipe directory, control socket, TCP port) and one client connection that collects
// every verbose log message it forwards. The daemon is stopped when the object goes.
class Private_dlt_daemon {
public:
    using Clock = std::chrono::steady_clock;
    using Message = Dlt_message;

    enum class Setup {
        // As root, with a configuration of the test's own.
        kTest,
        // As Debian's dlt-daemon.service runs it: user nobody, group nogroup, Debian's /etc/dlt.conf with only the
        // paths made private and the TCP port bound to loopback. The directory is made writable for everyone.
        kDebian,
    };

    // The daemon's files (configuration, pipe, control socket, output) go to the directory; without one it makes
    // a directory of its own under /tmp and removes it at the end.
    explicit Private_dlt_daemon(const std::string& directory = "", Setup setup = Setup::kTest);
    ~Private_dlt_daemon();
    Private_dlt_daemon(const Private_dlt_daemon&) = delete;
    Private_dlt_daemon& operator=(const Private_dlt_daemon&) = delete;

    // False when the daemon could not be started or reached within the limit.
    bool start(std::chrono::milliseconds limit);
    // The directory to give an application as DLT_PIPE_DIR.
    const std::string& pipe_directory() const { return directory_; }
    // Where the daemon's stdout and stderr go.
    std::string log_path() const { return directory_ + "/dlt-daemon.log"; }
    // The TCP port clients such as dlt-receive and dlt-control connect to (on 127.0.0.1).
    std::uint16_t port() const { return port_; }

    // Every message collected so far, in arrival order.
    std::vector<Message> messages() const;

    // Waits until the predicate holds for the collected messages.
    template <typename Predicate>
    bool wait_until(std::chrono::milliseconds limit, Predicate predicate) const
    {
        const auto deadline = Clock::now() + limit;
        while (!predicate(messages())) {
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // The first message, in arrival order and after those taken by earlier calls, that satisfies the predicate
    // within the limit; the messages passed over are taken too.
    template <typename Predicate>
    std::optional<Message> receive_until(std::chrono::milliseconds limit, Predicate predicate)
    {
        const auto deadline = Clock::now() + limit;
        while (std::optional<Message> message = take_next(deadline)) {
            if (predicate(*message)) {
                return message;
            }
        }
        return std::nullopt;
    }

private:
    bool launch();
    bool write_configuration(const std::string& path) const;
    bool connect_client(std::chrono::milliseconds limit);
    bool daemon_running();
    void stop_daemon();
    void receive_loop();
    // The next message not yet taken; waits for one until the deadline or the end of the connection.
    std::optional<Message> take_next(Clock::time_point deadline);

    std::string directory_;
    Setup setup_;
    bool own_directory_{false};
    std::uint16_t port_{0};
    pid_t pid_{-1};
    int client_{-1};
    std::atomic<bool> stopping_{false};
    std::vector<std::uint8_t> stream_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Message> messages_;
    std::size_t taken_{0};
    bool closed_{false};
    std::thread thread_;
};

}  // namespace testing
}  // namespace flashtally
