#include "platform/com/src/pending_call.hpp"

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

}  // namespace someip
}  // namespace com
}  // namespace tov
