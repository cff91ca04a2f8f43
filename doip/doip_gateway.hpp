#pragma once

#include "doip/did_table.hpp"
#include "doip/doip_gateway_if.hpp"
#include "doip/doip_server_settings.hpp"
#include "doip/routing_table.hpp"
#include "doip/uds_server.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <thread>

namespace flashtally {
namespace doip {

class Did_reader;
class Doip_server;

struct Gateway_settings {
    Doip_server_settings server;
    Tester_range testers;
    // Concurrent TCP_DATA sockets with an active routing.
    std::size_t sockets{2};
    Uds_timing timing;
    Did_table dids;
};

// Needs the process's communication runtime for as long as it runs.
class Doip_gateway final : public Doip_gateway_if {
public:
    explicit Doip_gateway(Gateway_settings settings);
    ~Doip_gateway() override;
    Doip_gateway(const Doip_gateway&) = delete;
    Doip_gateway& operator=(const Doip_gateway&) = delete;

    void start() override;
    void stop() override;
    std::uint16_t port() const override;

private:
    Gateway_settings settings_;
    // Destroyed last: everything below keeps timers and sockets of it.
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::shared_ptr<Did_reader> reader_;
    std::unique_ptr<Doip_server> server_;
    std::thread thread_;
    std::uint16_t port_{0};
};

}  // namespace doip
}  // namespace flashtally
