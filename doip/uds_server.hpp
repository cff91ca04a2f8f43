#pragma once

#include "doip/did_reader_if.hpp"
#include "doip/uds_server_if.hpp"

#include <asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace flashtally {
namespace doip {

// Timing of the default session.
struct Uds_timing {
    // Longest time to the first response; a longer read gets a responsePending first.
    std::chrono::milliseconds p2{50};
    // Longest time from a responsePending to the next response.
    std::chrono::milliseconds p2_star{5000};
    // The final response leaves this long before P2* runs out, so that it is on the wire in time.
    std::chrono::milliseconds margin{500};
};

// Most DIDs in one ReadDataByIdentifier request; more is an incorrect message length.
constexpr std::size_t max_dids_per_request = 16;

// ReadDataByIdentifier over the DID reader, TesterPresent and DiagnosticSessionControl for the default session;
// every other service is not supported.
class Uds_server final : public Uds_server_if {
public:
    // Lives on the I/O thread of io, which outlives it.
    Uds_server(asio::io_context& io, std::shared_ptr<Did_reader_if> reader, Uds_timing timing = {});

    void handle(const std::vector<std::uint8_t>& request, Response_handler respond, Done_handler done) override;

private:
    void read_data(const std::vector<std::uint8_t>& request, Response_handler respond, Done_handler done);

    asio::io_context& io_;
    std::shared_ptr<Did_reader_if> reader_;
    Uds_timing timing_;
};

}  // namespace doip
}  // namespace flashtally
