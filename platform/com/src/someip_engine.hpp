#pragma once

#include "platform/com/runtime/remote_instance_if.hpp"
#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/skeleton/pport.hpp"
#include "platform/com/src/client_connection.hpp"
#include "platform/com/src/pending_call.hpp"
#include "platform/com/src/provided_instance.hpp"
#include "platform/com/src/service_discovery.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tov {
namespace com {
namespace someip {

// Sockets, timers and discovery on one I/O thread. The public operations hand their work over to
// it; callers' threads only write requests and read their own answers on client connections.
class Someip_engine {
public:
    // Opens the discovery sockets and starts the I/O thread (which blocks the stop signals).
    explicit Someip_engine(runtime::Someip_settings settings);
    // Shuts down if not done yet.
    ~Someip_engine();

    Someip_engine(const Someip_engine&) = delete;
    Someip_engine& operator=(const Someip_engine&) = delete;

    const runtime::Someip_settings& settings() const noexcept { return settings_; }
    Service_discovery& discovery() noexcept { return discovery_; }

    // Listens and offers; throws std::runtime_error when the listener cannot open.
    void start_offer(cpp_binding::skeleton::Pport& port, const runtime::Someip_service_settings& service,
                     std::uint16_t instance_id);
    // Withdraws the offer and closes the listener and its connections; idempotent.
    void stop_offer(cpp_binding::skeleton::Pport& port);

    // One call to the instance, written from the calling thread. Returns true when the call ends
    // later (on the I/O thread, or on the caller that reads its answer); false with the code the
    // caller ends it with at once, outside every lock of the runtime (instance not offered, engine
    // shut down, a request above the size limit).
    bool send(Instance_key key, const runtime::Someip_service_settings& service, std::uint16_t binding_method_id,
              const zel::com::runtime::Serialized_payload& payload, const std::shared_ptr<Pending_call>& call,
              std::uint8_t& code);

    // StopOffers, ends every pending call with 0xFF, closes the sockets, joins the thread.
    void shutdown();

private:
    // Runs f on the I/O thread and waits for it (inline when already there); rethrows.
    void run_on_io(const std::function<void()>& f);
    // The open connection to the endpoint, a new one if there is none; empty once shut down.
    std::shared_ptr<Client_connection> connection_to(const asio::ip::tcp::endpoint& endpoint);
    void close_everything();

    runtime::Someip_settings settings_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    Service_discovery discovery_;
    asio::ip::address_v4 local_address_;
    std::uint16_t client_id_;
    std::shared_ptr<Reader_gate> reader_gate_{std::make_shared<Reader_gate>()};
    std::thread thread_;
    std::thread::id thread_id_;

    // Guards accepting_: work is handed to the I/O thread only while it will run.
    std::mutex accepting_mutex_;
    bool accepting_{true};

    // Callers' threads and the I/O thread.
    std::mutex connections_mutex_;
    bool connections_closed_{false};
    std::map<asio::ip::tcp::endpoint, std::shared_ptr<Client_connection>> connections_;

    // I/O thread only.
    std::map<cpp_binding::skeleton::Pport*, std::shared_ptr<Provided_instance>> provided_;
    std::map<Instance_key, cpp_binding::skeleton::Pport*> offered_keys_;
};

}  // namespace someip
}  // namespace com
}  // namespace tov
