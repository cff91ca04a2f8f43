// The gateway's decoding of what testers send: the TCP byte stream split into DoIP messages in chunks the input
// chooses, the payloads of the accepted messages, the UDS requests of the diagnostic messages through the UDS
// server, and the same bytes as one UDP datagram. An accepted message always has the announced payload and
// decodes; every UDS request gets its answers, the last one final, and ends once.

#include "doip/doip_codec.hpp"
#include "doip/doip_stream_decoder.hpp"
#include "doip/uds_server.hpp"
#include "platform/log/logging.hpp"

#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace flashtally::doip;

constexpr std::size_t max_payload = 4096;

// Serves the two DIDs and answers at once, so that every request ends within the run.
class Instant_reader final : public Did_reader_if {
public:
    bool serves(std::uint16_t did) const override { return did == 0x17F0 || did == 0x17F2; }
    void read(std::uint16_t did, std::chrono::steady_clock::time_point, Answer_handler handler) override
    {
        handler(did == 0x17F2 ? Did_answer{0, {0x01}} : Did_answer{0x11, {}});
    }
};

struct Fixture {
    Fixture()
    {
        ara::log::InitLogging("FUZZ", "DoIP frame fuzzing", ara::log::LogLevel::kOff, ara::log::LogMode::kFile, "");
    }
    Doip_codec codec{max_payload};
    asio::io_context io;
    Uds_server uds{io, std::make_shared<Instant_reader>()};
};

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void handle_uds(Fixture& fixture, const std::vector<std::uint8_t>& request)
{
    std::vector<std::vector<std::uint8_t>> responses;
    int done = 0;
    fixture.uds.handle(
        request, [&](const std::vector<std::uint8_t>& response) { responses.push_back(response); }, [&] { ++done; });
    fixture.io.restart();
    fixture.io.poll();
    require(done == 1);
    for (const auto& response : responses) {
        require(!response.empty());
        // The reader answers at once: never a responsePending.
        require(!(response.size() == 3 && response[0] == 0x7F && response[2] == 0x78));
    }
}

void handle_message(Fixture& fixture, const Doip_message& message)
{
    require(message.payload.size() == message.header.payload_length);
    switch (message.header.payload_type) {
        case payload_type::routing_activation_request:
            fixture.codec.decode_routing_activation(message.payload);
            break;
        case payload_type::alive_check_response:
            fixture.codec.decode_alive_check_response(message.payload);
            break;
        case payload_type::diagnostic_message:
            handle_uds(fixture, fixture.codec.decode_diagnostic_message(message.payload).user_data);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    if (size == 0) {
        return 0;
    }
    // The first byte picks the chunk size, so that messages are split across reads in every way.
    const std::size_t chunk = 1 + data[0] % 64;
    Doip_stream_decoder decoder(fixture.codec);
    bool closed = false;
    for (std::size_t at = 1; at < size && !closed; at += chunk) {
        const std::size_t length = at + chunk <= size ? chunk : size - at;
        for (const Stream_event& event : decoder.feed(data + at, length)) {
            require(!closed);
            if (event.kind == Stream_event::Kind::message) {
                handle_message(fixture, event.message);
            } else {
                require(event.check.action != Header_check::Action::accept);
                closed = event.check.action == Header_check::Action::close;
            }
        }
    }
    const auto datagram = fixture.codec.decode_datagram(data + 1, size - 1);
    if (datagram.has_header && datagram.check.action == Header_check::Action::accept) {
        require(datagram.message.payload.size() + header_size == size - 1);
    }
    return 0;
}
