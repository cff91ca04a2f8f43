#include "doip/uds_server.hpp"

#include "doip/uds_protocol.hpp"

#include <asio/steady_timer.hpp>

#include <utility>

namespace flashtally {
namespace doip {

namespace {

std::vector<std::uint8_t> negative_response(std::uint8_t service, std::uint8_t code)
{
    return {uds::service::negative_response, service, code};
}

void append_u16(std::vector<std::uint8_t>& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value >> 8U));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFFU));
}

std::uint8_t positive_sid(std::uint8_t service)
{
    return static_cast<std::uint8_t>(service + uds::service::positive_response_offset);
}

// The answers of one ReadDataByIdentifier request, collected until the last has come or the time is up.
struct Pending_read : std::enable_shared_from_this<Pending_read> {
    Pending_read(asio::io_context& io, std::vector<std::uint16_t> requested, Uds_server_if::Response_handler respond,
                 Uds_server_if::Done_handler done)
        : dids(std::move(requested)), answers(dids.size()), outstanding(dids.size()), p2_timer(io),
          deadline_timer(io), respond(std::move(respond)), done(std::move(done))
    {
    }

    void answered(std::size_t index, Did_answer answer)
    {
        if (finished) {
            return;
        }
        answers[index] = std::move(answer);
        if (--outstanding == 0) {
            finish(final_response());
        }
    }

    std::vector<std::uint8_t> final_response() const
    {
        std::vector<std::uint8_t> response{positive_sid(uds::service::read_data_by_identifier)};
        for (std::size_t i = 0; i < dids.size(); ++i) {
            if (answers[i].negative_response_code != 0) {
                return negative_response(uds::service::read_data_by_identifier, answers[i].negative_response_code);
            }
            append_u16(response, dids[i]);
            response.insert(response.end(), answers[i].data_record.begin(), answers[i].data_record.end());
        }
        return response;
    }

    void finish(const std::vector<std::uint8_t>& response)
    {
        finished = true;
        p2_timer.cancel();
        deadline_timer.cancel();
        respond(response);
        done();
    }

    std::vector<std::uint16_t> dids;
    std::vector<Did_answer> answers;
    std::size_t outstanding;
    bool finished{false};
    asio::steady_timer p2_timer;
    asio::steady_timer deadline_timer;
    Uds_server_if::Response_handler respond;
    Uds_server_if::Done_handler done;
};

}  // namespace

Uds_server::Uds_server(asio::io_context& io, std::shared_ptr<Did_reader_if> reader, Uds_timing timing)
    : io_(io), reader_(std::move(reader)), timing_(timing)
{
}

void Uds_server::handle(const std::vector<std::uint8_t>& request, Response_handler respond, Done_handler done)
{
    const std::uint8_t service = request.empty() ? 0 : request[0];
    if (service == uds::service::read_data_by_identifier) {
        read_data(request, std::move(respond), std::move(done));
        return;
    }
    std::vector<std::uint8_t> response;
    if (service == uds::service::tester_present || service == uds::service::diagnostic_session_control) {
        // Sub-function services: length, then sub-function, then the exact length.
        const std::uint8_t supported =
            service == uds::service::tester_present ? uds::zero_sub_function : uds::default_session;
        const auto sub_function = static_cast<std::uint8_t>(request.size() < 2 ? 0 : request[1] & 0x7FU);
        const bool suppress = request.size() >= 2 && (request[1] & uds::suppress_positive_response) != 0;
        if (request.size() < 2) {
            response = negative_response(service, uds::nrc::incorrect_message_length);
        } else if (sub_function != supported) {
            response = negative_response(service, uds::nrc::sub_function_not_supported);
        } else if (request.size() != 2) {
            response = negative_response(service, uds::nrc::incorrect_message_length);
        } else if (!suppress) {
            response.push_back(positive_sid(service));
            response.push_back(sub_function);
            if (service == uds::service::diagnostic_session_control) {
                // P2 in milliseconds, P2* in units of 10 ms.
                append_u16(response, static_cast<std::uint16_t>(timing_.p2.count()));
                append_u16(response, static_cast<std::uint16_t>(timing_.p2_star.count() / 10));
            }
        }
    } else {
        response = negative_response(service, uds::nrc::service_not_supported);
    }
    if (!response.empty()) {
        respond(response);
    }
    done();
}

void Uds_server::read_data(const std::vector<std::uint8_t>& request, Response_handler respond, Done_handler done)
{
    const std::size_t count = (request.size() - 1) / 2;
    if (request.size() < 3 || (request.size() - 1) % 2 != 0 || count > max_dids_per_request) {
        respond(negative_response(uds::service::read_data_by_identifier, uds::nrc::incorrect_message_length));
        done();
        return;
    }
    // DIDs that are not served are left out of the response; none served is out of range.
    std::vector<std::uint16_t> served;
    for (std::size_t i = 0; i < count; ++i) {
        const auto did = static_cast<std::uint16_t>((request[1 + 2 * i] << 8U) | request[2 + 2 * i]);
        if (reader_->serves(did)) {
            served.push_back(did);
        }
    }
    if (served.empty()) {
        respond(negative_response(uds::service::read_data_by_identifier, uds::nrc::request_out_of_range));
        done();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + timing_.p2 + timing_.p2_star - timing_.margin;
    auto pending = std::make_shared<Pending_read>(io_, served, std::move(respond), std::move(done));
    pending->p2_timer.expires_at(start + timing_.p2);
    pending->p2_timer.async_wait([pending](const asio::error_code& error) {
        if (!error && !pending->finished) {
            pending->respond(negative_response(uds::service::read_data_by_identifier, uds::nrc::response_pending));
        }
    });
    pending->deadline_timer.expires_at(deadline);
    pending->deadline_timer.async_wait([pending](const asio::error_code& error) {
        if (!error && !pending->finished) {
            pending->finish(negative_response(uds::service::read_data_by_identifier, uds::nrc::conditions_not_correct));
        }
    });
    for (std::size_t i = 0; i < served.size(); ++i) {
        reader_->read(served[i], deadline,
                      [pending, i](Did_answer answer) { pending->answered(i, std::move(answer)); });
    }
}

}  // namespace doip
}  // namespace flashtally
