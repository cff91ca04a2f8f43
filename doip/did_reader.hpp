#pragma once

#include "diag_client/did_client.hpp"
#include "doip/did_reader_if.hpp"
#include "doip/did_table.hpp"

#include <asio/io_context.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace flashtally {
namespace doip {

// Reads DIDs over the communication runtime: each DID's service instance is found through service discovery
// like every client's, and asked with Read.
class Did_reader final : public Did_reader_if {
public:
    // The reader lives on the I/O thread of io, which outlives it.
    Did_reader(asio::io_context& io, Did_table table);
    // Replies of the runtime that come later are dropped.
    ~Did_reader() override;
    Did_reader(const Did_reader&) = delete;
    Did_reader& operator=(const Did_reader&) = delete;

    bool serves(std::uint16_t did) const override;
    void read(std::uint16_t did, std::chrono::steady_clock::time_point deadline, Answer_handler handler) override;

    // Looks each service up once, so that discovery has started before the first request.
    void look_up_services();

private:
    struct Source {
        Did_entry entry;
        std::unique_ptr<diag_client::Did_client> client;
    };
    // Where the runtime's threads hand replies over to the I/O thread; closed when the reader goes.
    struct Mailbox {
        std::mutex mutex;
        Did_reader* reader{nullptr};
        asio::io_context* io{nullptr};
    };

    // The client of a reachable instance, or nullptr when none is known now.
    diag_client::Did_client* reachable_client(Source& source);
    void search(std::uint16_t did, std::chrono::steady_clock::time_point deadline, Answer_handler handler);
    void call(Source& source, Answer_handler handler);
    void deliver(std::uint64_t call_id, const diag_client::Did_client::Reply& reply);

    asio::io_context& io_;
    std::map<std::uint16_t, Source> sources_;
    std::shared_ptr<Mailbox> mailbox_;
    std::uint64_t next_call_id_{1};
    struct Pending_call {
        std::uint16_t did;
        Answer_handler handler;
    };
    // Handlers stay on the I/O thread's side; the runtime only carries the call id.
    std::map<std::uint64_t, Pending_call> pending_;
};

}  // namespace doip
}  // namespace flashtally
