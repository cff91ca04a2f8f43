#pragma once

#include "binding/core/future.hpp"
#include "binding/core/incident_writers.hpp"
#include "binding/core/service_not_available_exception.hpp"
#include "binding/core/transport_exception.hpp"
#include "binding/proxy/handle_error.hpp"
#include "binding/proxy/method_impl_base.hpp"
#include "platform/com/proxy/rport.hpp"
#include "platform/com/runtime/method_call.hpp"
#include "platform/com/runtime/serialized_payload.hpp"
#include "platform/com/shared_payload.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace tov {
namespace com {
namespace cpp_binding {
namespace proxy {

// Ties the runtime's pending call to the promise's side state, so it lives as long as the result can arrive, and
// lets the thread that waits for the future read the call's answer itself.
template <typename Output>
void add_cleanup(zel::com::Promise<Output>& promise, std::shared_ptr<zel::com::runtime::Method_call> call)
{
    // Weak: the cleanup holds the call, and the call's handler holds the promise until it has run.
    promise.set_fetch([weak = std::weak_ptr<zel::com::runtime::Method_call>(call)](
                          std::chrono::steady_clock::time_point until) {
        if (const auto pending = weak.lock()) {
            pending->read_answer_here(until);
        }
    });
    promise.set_cleanup([call = std::move(call)] {});
}

template <typename Method_type, bool Fire_and_forget, typename Signature>
class Method_impl;

// A method with a reply and no in-arguments.
template <typename Method_type, typename Output>
class Method_impl<Method_type, false, Output()> : public Method_impl_base {
public:
    explicit Method_impl(Rport& port) : Method_impl_base(port, Method_type::method_id) {}

    // Sends one request. Throws Service_not_available_exception, without sending, while the instance is not
    // available; every later failure arrives through the future.
    zel::com::Future<Output> operator()() const
    {
        const Service_info info = port().service_info();
        if (port().connection_state() != Rport::connection_available) {
            throw Service_not_available_exception();
        }
        tov::com::log::Generic_logger& logger = port().logger();
        tov::com::log::write_method_call_request_tx(logger, info, method_id());

        auto promise = std::make_shared<zel::com::Promise<Output>>();
        zel::com::Future<Output> future = promise->get_future();
        std::shared_ptr<zel::com::runtime::Method_call> call =
            port().send(method_id(), get_shared_payload(0), make_response_handler(logger, info, promise));
        add_cleanup(*promise, std::move(call));
        return future;
    }

private:
    Rport::Response_handler make_response_handler(tov::com::log::Generic_logger& logger, const Service_info& info,
                                                  const std::shared_ptr<zel::com::Promise<Output>>& promise) const
    {
        return [&logger, info, promise, method_id = method_id()](std::uint8_t code,
                                                                 zel::com::runtime::Serialized_payload payload) {
            // The handler holds the payload: it is read where it is, not copied.
            static const std::vector<std::uint8_t> no_bytes;
            const std::vector<std::uint8_t>& bytes = payload ? *payload : no_bytes;
            if (code != 0U) {
                detail::handle_error<Method_type>(logger, info, method_id, code, bytes, *promise);
                return;
            }
            Output output;
            try {
                output = Method_type::decode_output(bytes);
            } catch (const std::exception& failure) {
                tov::com::log::write_method_call_deserializer_exception(logger, info, method_id, 0U, failure);
                promise->set_exception(
                    std::make_exception_ptr(Transport_exception(Transport_exception::undecodable_reply_code)));
                return;
            }
            if (!logger.is_enabled(tov::com::log::level_of_method_call_response_rx)) {
                promise->set_value(std::move(output));
                return;
            }
            // The incident describes the whole reply; it is built by the caller's thread when it takes the value,
            // before anything the caller logs about it, and not on the runtime's thread that the next reply needs.
            promise->set_value(std::move(output), [&logger, info, method_id](const Output& decoded) {
                tov::com::log::write_method_call_response_rx(
                    logger, info, method_id, 0U, [&decoded] { return Method_type::incident_data(decoded); });
            });
        };
    }
};

}  // namespace proxy
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
