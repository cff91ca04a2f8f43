#include "platform/com/src/pending_call.hpp"

#include "platform/com/src/client_connection.hpp"
#include "platform/com/src/runtime_logger.hpp"

#include <exception>
#include <utility>

namespace tov {
namespace com {
namespace someip {

Pending_call::Pending_call(runtime::Remote_instance_if::Response_handler handler) : handler_(std::move(handler)) {}

bool Pending_call::complete(std::uint8_t code, zel::com::runtime::Serialized_payload payload)
{
    if (done_.exchange(true)) {
        return false;
    }
    runtime::Remote_instance_if::Response_handler handler;
    {
        std::lock_guard<std::mutex> lock(handler_mutex_);
        handler.swap(handler_);
    }
    if (!payload) {
        payload = std::make_shared<std::vector<std::uint8_t>>();
    }
    if (handler) {
        try {
            handler(code, std::move(payload));
        } catch (const std::exception& error) {
            ara::log::LogStream(ara::log::LogLevel::kError, runtime_logger())
                << "response handler failed:" << error.what();
        } catch (...) {
            ara::log::LogStream(ara::log::LogLevel::kError, runtime_logger()) << "response handler failed";
        }
    }
    return true;
}

void Pending_call::sent_on(std::weak_ptr<Client_connection> connection, std::uint16_t session)
{
    connection_ = std::move(connection);
    session_ = session;
}

void Pending_call::read_answer_here(std::chrono::steady_clock::time_point until)
{
    if (done()) {
        return;
    }
    std::shared_ptr<Reader_gate> gate;
    {
        const auto connection = connection_.lock();
        if (!connection) {
            return;
        }
        gate = connection->reader_gate();
        if (!gate->enter()) {
            return;
        }
        connection->read_answer(*this, session_, until);
    }
    // Only once the connection is let go: the engine may go as soon as every reader has left.
    gate->leave();
}

}  // namespace someip
}  // namespace com
}  // namespace tov
