#pragma once

#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/skeleton/pport.hpp"
#include "platform/com/src/request_load.hpp"
#include "platform/com/src/server_connection.hpp"
#include "platform/com/src/someip_message.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace tov {
namespace com {
namespace someip {

class Request_ticket;

// One offered service instance: its TCP listener, its connections, and the checks and reply
// mapping between the wire and the port.
//
// Connections are bounded in all and per source address; a newcomer beyond a bound takes the
// place of the connection that has been idle longest and has no request in processing. A
// connection idle too long, or slower than the receive timeout with a message, is closed.
class Provided_instance : public std::enable_shared_from_this<Provided_instance> {
public:
    Provided_instance(asio::io_context& io, const runtime::Someip_settings& settings,
                      const runtime::Someip_service_settings& service, std::uint16_t instance_id,
                      cpp_binding::skeleton::Pport& port);

    Provided_instance(const Provided_instance&) = delete;
    Provided_instance& operator=(const Provided_instance&) = delete;

    // I/O thread. Listens on the service's port (or an ephemeral one); throws
    // std::runtime_error when it cannot.
    asio::ip::tcp::endpoint open();
    void close();

    // Any thread: once it returns, no request reaches the port any more.
    void detach_port();

    const runtime::Someip_service_settings& service() const noexcept { return service_; }
    std::uint16_t instance_id() const noexcept { return instance_id_; }

private:
    void accept();
    // Out of descriptors: makes room for a waiting newcomer or waits, never spinning on the listener.
    void wait_for_descriptor(const std::error_code& error);
    void take(asio::ip::tcp::socket socket);
    // Closes the longest idle connection without a request in processing (of the source, if given).
    bool evict(const asio::ip::address* source, const char* reason);
    // True when a line about closed or refused connections is due; count says how many since the last.
    bool log_due(std::uint64_t& count);
    void schedule_sweep();
    void sweep();
    void resume_waiting();
    void handle_message(const std::shared_ptr<Server_connection>& connection, const Header& header,
                        std::vector<std::uint8_t> payload);
    std::uint8_t check(const Header& header, std::uint16_t& binding_method_id) const;
    void answer_error(const std::shared_ptr<Server_connection>& connection, const Header& request,
                      std::uint8_t return_code) const;
    cpp_binding::skeleton::Reply_function reply_function(std::shared_ptr<Request_ticket> ticket,
                                                         const Header& request) const;

    asio::io_context& io_;
    const runtime::Someip_settings& settings_;
    runtime::Someip_service_settings service_;
    std::uint16_t instance_id_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer sweep_timer_;
    asio::steady_timer accept_pause_;
    bool sweeping_{false};
    std::shared_ptr<Request_load> load_;
    std::set<std::shared_ptr<Server_connection>> connections_;
    bool closed_{false};
    std::optional<Server_connection::Clock::time_point> descriptors_logged_;
    std::uint64_t unlogged_{0};
    Server_connection::Clock::time_point last_logged_{};

    std::mutex port_mutex_;
    cpp_binding::skeleton::Pport* port_;
};

}  // namespace someip
}  // namespace com
}  // namespace tov
