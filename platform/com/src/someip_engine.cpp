#include "platform/com/src/someip_engine.hpp"

#include "platform/com/src/runtime_logger.hpp"
#include "platform/signals/platform_thread.hpp"

#include <asio/post.hpp>

#include <unistd.h>

#include <future>
#include <stdexcept>
#include <utility>

namespace tov {
namespace com {
namespace someip {
namespace {

std::uint16_t client_id_of(const runtime::Someip_settings& settings)
{
    if (settings.client_id != 0U) {
        return settings.client_id;
    }
    const auto id = static_cast<std::uint16_t>(::getpid());
    return id == 0U ? 1U : id;
}

}  // namespace

Someip_engine::Someip_engine(runtime::Someip_settings settings)
    : settings_(std::move(settings)),
      work_(asio::make_work_guard(io_)),
      discovery_(io_, settings_),
      local_address_(asio::ip::make_address_v4(settings_.interface_address)),
      client_id_(client_id_of(settings_))
{
    asio::post(io_, [this] { discovery_.start(); });
    thread_ = ::platform::start_platform_thread("someip-io", [this] {
        for (;;) {
            try {
                io_.run();
                return;
            } catch (const std::exception& error) {
                ara::log::LogStream(ara::log::LogLevel::kError, runtime_logger())
                    << "I/O handler failed:" << error.what();
            } catch (...) {
                ara::log::LogStream(ara::log::LogLevel::kError, runtime_logger())
                    << "I/O handler failed with an unknown exception";
            }
        }
    });
    thread_id_ = thread_.get_id();
}

Someip_engine::~Someip_engine()
{
    shutdown();
    // The shutdown has closed every connection and so woken their readers.
    reader_gate_->close_and_wait(std::chrono::seconds(2));
}

void Someip_engine::run_on_io(const std::function<void()>& f)
{
    if (std::this_thread::get_id() == thread_id_) {
        f();
        return;
    }
    auto task = std::make_shared<std::packaged_task<void()>>(f);
    std::future<void> done = task->get_future();
    {
        std::lock_guard<std::mutex> lock(accepting_mutex_);
        if (!accepting_) {
            throw std::logic_error("SOME/IP runtime is shut down");
        }
        asio::post(io_, [task] { (*task)(); });
    }
    done.get();
}

void Someip_engine::start_offer(cpp_binding::skeleton::Pport& port, const runtime::Someip_service_settings& service,
                                std::uint16_t instance_id)
{
    run_on_io([this, &port, &service, instance_id] {
        if (provided_.count(&port) != 0U) {
            return;
        }
        const Instance_key key{service.service_id, instance_id};
        if (offered_keys_.count(key) != 0U) {
            throw std::runtime_error("SOME/IP: instance " + port.instance_id().to_string() + " of " +
                                     port.service_id().to_string() + " is offered already");
        }
        auto instance = std::make_shared<Provided_instance>(io_, settings_, service, instance_id, port);
        const asio::ip::tcp::endpoint endpoint = instance->open();
        provided_[&port] = instance;
        offered_keys_[key] = &port;
        discovery_.offer(key, service.major_version, service.minor_version, endpoint);
        ara::log::LogStream(ara::log::LogLevel::kDebug, runtime_logger())
            << "offering" << port.service_id().to_string() << port.instance_id().to_string() << "on"
            << endpoint.address().to_string() << static_cast<std::uint32_t>(endpoint.port());
    });
}

void Someip_engine::stop_offer(cpp_binding::skeleton::Pport& port)
{
    std::function<void()> withdraw = [this, &port] {
        const auto found = provided_.find(&port);
        if (found == provided_.end()) {
            return;
        }
        const std::shared_ptr<Provided_instance> instance = found->second;
        provided_.erase(found);
        const Instance_key key{instance->service().service_id, instance->instance_id()};
        offered_keys_.erase(key);
        discovery_.stop_offer(key);
        instance->close();
    };
    try {
        run_on_io(withdraw);
    } catch (const std::logic_error&) {
        // Shut down already: nothing is offered any more.
    }
}

bool Someip_engine::send(Instance_key key, const runtime::Someip_service_settings& service,
                         std::uint16_t binding_method_id, const zel::com::runtime::Serialized_payload& payload,
                         const std::shared_ptr<Pending_call>& call, std::uint8_t& code)
{
    code = binding_code::not_available;
    asio::ip::tcp::endpoint endpoint;
    if (!discovery_.lookup(key, service.major_version, endpoint)) {
        return false;
    }
    Header header;
    header.service_id = service.service_id;
    header.method_id = service.wire_method_id(binding_method_id);
    header.interface_version = service.major_version;
    header.message_type = message_type::request;
    header.return_code = return_code::e_ok;
    const std::chrono::milliseconds timeout = settings_.request_timeout_of(service);
    // A connection that closed just now (idle) takes no call: the second attempt opens a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::shared_ptr<Client_connection> connection = connection_to(endpoint);
        if (!connection) {
            return false;
        }
        switch (connection->send(call, header, payload, timeout, code)) {
        case Client_connection::Sent::on_its_way:
            return true;
        case Client_connection::Sent::end_now:
            return false;
        case Client_connection::Sent::closed:
            break;
        }
    }
    code = binding_code::not_available;
    return false;
}

std::shared_ptr<Client_connection> Someip_engine::connection_to(const asio::ip::tcp::endpoint& endpoint)
{
    std::lock_guard<std::mutex> lock(connections_mutex_);
    if (connections_closed_) {
        return nullptr;
    }
    auto found = connections_.find(endpoint);
    if (found == connections_.end() || found->second->closed()) {
        auto connection = std::make_shared<Client_connection>(
            io_, endpoint, local_address_, settings_, client_id_, reader_gate_,
            [this](const std::shared_ptr<Client_connection>& lost, bool unreachable) {
                if (unreachable) {
                    discovery_.report_unreachable(lost->server());
                }
                std::lock_guard<std::mutex> guard(connections_mutex_);
                const auto entry = connections_.find(lost->server());
                if (entry != connections_.end() && entry->second == lost) {
                    connections_.erase(entry);
                }
            },
            [this](const asio::ip::tcp::endpoint& server) { discovery_.report_reachable(server); });
        found = connections_.insert_or_assign(endpoint, connection).first;
    }
    return found->second;
}

void Someip_engine::close_everything()
{
    const auto provided = provided_;
    for (const auto& entry : provided) {
        entry.second->close();
    }
    provided_.clear();
    offered_keys_.clear();
    discovery_.shutdown();
    std::map<asio::ip::tcp::endpoint, std::shared_ptr<Client_connection>> connections;
    {
        std::lock_guard<std::mutex> lock(connections_mutex_);
        connections_closed_ = true;
        connections.swap(connections_);
    }
    for (const auto& entry : connections) {
        entry.second->close("runtime shut down");
    }
}

void Someip_engine::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(accepting_mutex_);
        if (!accepting_) {
            return;
        }
        accepting_ = false;
        // Runs after every piece of work handed over before: their calls end here too.
        asio::post(io_, [this] {
            close_everything();
            io_.stop();
        });
    }
    work_.reset();
    if (std::this_thread::get_id() == thread_id_) {
        // Shut down from a handler: the thread ends by itself once the queue is empty.
        close_everything();
        io_.stop();
        thread_.detach();
        return;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace someip
}  // namespace com
}  // namespace tov
