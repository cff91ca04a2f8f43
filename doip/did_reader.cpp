#include "doip/did_reader.hpp"

#include "doip/did_records.hpp"
#include "doip/hex_text.hpp"
#include "doip/uds_protocol.hpp"
#include "platform/log/logging.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <exception>
#include <utility>

namespace flashtally {
namespace doip {

namespace {

constexpr std::uint8_t reply_ok = 0;
constexpr std::uint8_t reply_application_error = 2;
constexpr std::chrono::milliseconds search_interval{20};

Did_answer negative(std::uint8_t code) { return Did_answer{code, {}}; }

std::string result_code_text(std::uint8_t code)
{
    switch (code) {
        case diag_client::code_no_answer:
            return "no answer in time";
        case diag_client::code_connection_lost:
            return "connection lost or instance gone";
        default:
            return "result code " + hex8(code);
    }
}

}  // namespace

Did_reader::Did_reader(asio::io_context& io, Did_table table) : io_(io), mailbox_(std::make_shared<Mailbox>())
{
    for (auto& entry : table) {
        const std::uint16_t did = entry.did;
        sources_.emplace(did, Source{std::move(entry), nullptr});
    }
    mailbox_->reader = this;
    mailbox_->io = &io;
}

Did_reader::~Did_reader()
{
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    mailbox_->reader = nullptr;
    mailbox_->io = nullptr;
}

bool Did_reader::serves(std::uint16_t did) const { return sources_.count(did) != 0U; }

void Did_reader::look_up_services()
{
    for (auto& item : sources_) {
        try {
            reachable_client(item.second);
        } catch (const std::exception& error) {
            ara::log::LogWarn() << "DID" << hex16(item.first) << "cannot be looked up:" << error.what();
        }
    }
}

diag_client::Did_client* Did_reader::reachable_client(Source& source)
{
    if (source.client && source.client->reachable()) {
        return source.client.get();
    }
    source.client.reset();
    const auto handle = diag_client::Did_client::find_now(source.entry.service_id, source.entry.instance_id);
    if (handle) {
        source.client = std::make_unique<diag_client::Did_client>(*handle);
    }
    return source.client.get();
}

void Did_reader::read(std::uint16_t did, std::chrono::steady_clock::time_point deadline, Answer_handler handler)
{
    const auto found = sources_.find(did);
    if (found == sources_.end()) {
        handler(negative(uds::nrc::request_out_of_range));
        return;
    }
    search(did, deadline, std::move(handler));
}

void Did_reader::search(std::uint16_t did, std::chrono::steady_clock::time_point deadline, Answer_handler handler)
{
    Source& source = sources_.at(did);
    diag_client::Did_client* client = nullptr;
    try {
        client = reachable_client(source);
    } catch (const std::exception& error) {
        // The table is checked against the manifest at start; should the runtime refuse the entry all the same, the
        // tester gets an answer and the gateway goes on.
        ara::log::LogWarn() << "DID" << hex16(did) << "not read:" << error.what();
        handler(negative(uds::nrc::conditions_not_correct));
        return;
    }
    if (client != nullptr) {
        call(source, std::move(handler));
        return;
    }
    if (std::chrono::steady_clock::now() + search_interval >= deadline) {
        ara::log::LogWarn() << "DID" << hex16(did) << "not read: service" << source.entry.service_id << "instance"
                            << source.entry.instance_id << "not found";
        handler(negative(uds::nrc::conditions_not_correct));
        return;
    }
    auto timer = std::make_shared<asio::steady_timer>(io_, search_interval);
    timer->async_wait([mailbox = mailbox_, timer, did, deadline, handler = std::move(handler)](
                          const asio::error_code& error) {
        if (!error && mailbox->reader != nullptr) {
            mailbox->reader->search(did, deadline, handler);
        }
    });
}

void Did_reader::call(Source& source, Answer_handler handler)
{
    const std::uint64_t call_id = next_call_id_++;
    pending_.emplace(call_id, Pending_call{source.entry.did, std::move(handler)});
    // Runs on a runtime thread: only hands the reply over.
    auto hand_over = [mailbox = mailbox_, call_id](diag_client::Did_client::Reply reply) {
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        if (mailbox->io == nullptr) {
            return;
        }
        asio::post(*mailbox->io, [mailbox, call_id, reply = std::move(reply)] {
            // On the I/O thread, where the reader is destroyed too: no lock needed to read the pointer.
            if (mailbox->reader != nullptr) {
                mailbox->reader->deliver(call_id, reply);
            }
        });
    };
    const Record_layout& layout = *record_layout(source.entry.service_id);
    source.client->call_async(layout.read_method_id, layout.read_request(), std::move(hand_over));
}

void Did_reader::deliver(std::uint64_t call_id, const diag_client::Did_client::Reply& reply)
{
    const auto found = pending_.find(call_id);
    if (found == pending_.end()) {
        return;
    }
    Pending_call pending = std::move(found->second);
    pending_.erase(found);
    const Record_layout& layout = *record_layout(sources_.at(pending.did).entry.service_id);
    Did_answer answer;
    try {
        if (reply.code == reply_ok) {
            answer.data_record = layout.data_record(reply.payload);
        } else if (reply.code == reply_application_error) {
            answer.negative_response_code = layout.failure_response_code(reply.payload);
            if (answer.negative_response_code == 0 || answer.negative_response_code == uds::nrc::response_pending) {
                ara::log::LogWarn() << "DID" << hex16(pending.did) << "service failed with response code"
                                    << hex8(answer.negative_response_code) << "- answered as conditionsNotCorrect";
                answer.negative_response_code = uds::nrc::conditions_not_correct;
            } else {
                ara::log::LogDebug() << "DID" << hex16(pending.did) << "service failed with response code"
                                     << hex8(answer.negative_response_code);
            }
        } else {
            ara::log::LogWarn() << "DID" << hex16(pending.did) << "not read:" << result_code_text(reply.code);
            answer = negative(uds::nrc::conditions_not_correct);
        }
    } catch (const std::exception& error) {
        ara::log::LogWarn() << "DID" << hex16(pending.did) << "not read: undecodable answer:" << error.what();
        answer = negative(uds::nrc::conditions_not_correct);
    }
    pending.handler(std::move(answer));
}

}  // namespace doip
}  // namespace flashtally
