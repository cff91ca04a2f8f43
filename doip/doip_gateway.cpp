#include "doip/doip_gateway.hpp"

#include "doip/did_reader.hpp"
#include "doip/doip_codec.hpp"
#include "doip/doip_server.hpp"
#include "platform/log/logging.hpp"

#include <asio/post.hpp>

#include <pthread.h>

#include <exception>
#include <future>

namespace flashtally {
namespace doip {

Doip_gateway::Doip_gateway(Gateway_settings settings)
    : settings_(std::move(settings)), work_(asio::make_work_guard(io_))
{
    reader_ = std::make_shared<Did_reader>(io_, settings_.dids);
    server_ = std::make_unique<Doip_server>(
        io_, settings_.server, std::make_shared<Doip_codec>(settings_.server.max_payload_size),
        std::make_unique<Routing_table>(settings_.testers, settings_.sockets),
        std::make_shared<Uds_server>(io_, reader_, settings_.timing));
}

Doip_gateway::~Doip_gateway() { stop(); }

void Doip_gateway::start()
{
    // The I/O thread does not run yet: opening the sockets here races with nothing.
    server_->start();
    port_ = server_->port();
    asio::post(io_, [this] { reader_->look_up_services(); });
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "doip-io");
        // A handler that throws must not end the process: the others go on.
        for (;;) {
            try {
                io_.run();
                return;
            } catch (const std::exception& error) {
                ara::log::LogError() << "I/O handler failed:" << error.what();
            } catch (...) {
                ara::log::LogError() << "I/O handler failed with an unknown exception";
            }
        }
    });
}

void Doip_gateway::stop()
{
    if (!thread_.joinable()) {
        return;
    }
    std::promise<void> stopped;
    asio::post(io_, [this, &stopped] {
        server_->stop();
        stopped.set_value();
    });
    stopped.get_future().wait();
    work_.reset();
    io_.stop();
    thread_.join();
    // Pending timers and handlers hold parts of the server; they go with it, before the I/O context.
    server_.reset();
    reader_.reset();
}

std::uint16_t Doip_gateway::port() const { return port_; }

}  // namespace doip
}  // namespace flashtally
