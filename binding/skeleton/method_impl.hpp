#pragma once

#include "binding/core/application_error_exception.hpp"
#include "binding/core/future.hpp"
#include "binding/skeleton/skeleton_incidents.hpp"
#include "platform/com/runtime/serialized_payload.hpp"
#include "platform/com/shared_payload.hpp"
#include "platform/com/skeleton/method_dispatcher.hpp"
#include "platform/com/skeleton/method_impl_base.hpp"
#include "platform/com/skeleton/reply_function.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

// Result codes of a reply besides an application error's own code.
constexpr std::uint8_t reply_code_ok = 0x00;
constexpr std::uint8_t reply_code_malformed_request = 0x80;
// Error code of the incident for a request that expects no reply.
constexpr std::uint8_t error_code_no_reply_function = 10;

template <typename Method, bool Fire_and_forget, typename Signature>
class Method_impl;

// One provided method with a reply: decodes the request, calls the handler and
// answers once the handler's future is ready, on the thread that completes it.
// Method supplies method_id, reply_capacity, deserialize_arguments and, for a
// method with an output, serialize_output and output_data.
template <typename Method, typename Output, typename Argument>
class Method_impl<Method, false, Output(Argument)> : public Method_impl_base {
public:
    using Arguments = std::decay_t<Argument>;
    using Handler = std::function<zel::com::Future<Output>(const Arguments&)>;

    Method_impl(Method_dispatcher& dispatcher, Handler handler)
        : Method_impl_base(
              Method::method_id,
              [this](std::uint16_t call_id, Reply_function reply,
                     const zel::com::runtime::Serialized_payload& payload) {
                  method_call_handler(call_id, std::move(reply), payload);
              },
              dispatcher),
          incidents_(dispatcher),
          handler_(std::move(handler))
    {
    }

    // Processes one call on the processor's thread.
    void method_call_handler(std::uint16_t call_id, Reply_function reply,
                             const zel::com::runtime::Serialized_payload& payload) const
    {
        if (!reply) {
            incidents().request_without_reply(Method::method_id, error_code_no_reply_function);
            return;
        }
        Arguments arguments;
        try {
            // The decoder reads from its own copy of the bytes.
            arguments = Method::deserialize_arguments(payload ? *payload : std::vector<std::uint8_t>());
        } catch (const std::exception& error) {
            fail_request(call_id, reply, error);
            return;
        }
        incidents().request_decoded(Method::method_id, call_id, arguments);

        zel::com::Future<Output> result;
        try {
            result = handler_(arguments);
        } catch (const std::exception& error) {
            incidents().handler_threw(Method::method_id);
            fail_request(call_id, reply, error);
            return;
        } catch (...) {
            incidents().handler_threw(Method::method_id);
            throw;
        }
        if (!result.valid()) {
            // Without a future nothing would ever answer the call.
            fail_request(call_id, reply, std::future_error(std::future_errc::no_state));
            return;
        }
        result.then(Reply_continuation{this, std::move(reply), call_id});
    }

private:
    struct Reply_continuation {
        const Method_impl* method;
        Reply_function reply;
        std::uint16_t call_id;

        void operator()(zel::com::Future<Output>& future) { method->send_reply(future, reply, call_id); }
    };

    const Skeleton_incidents& incidents() const noexcept { return incidents_; }

    // The reply goes first and its incident after it: the incident describes the whole output, and the caller
    // need not wait while it is built.
    void send_reply(zel::com::Future<Output>& future, const Reply_function& reply, std::uint16_t call_id) const
    {
        zel::com::runtime::Serialized_payload payload = cpp_binding::get_shared_payload(Method::reply_capacity);
        try {
            if constexpr (std::is_void_v<Output>) {
                future.get();
                reply_method(reply, std::move(payload), reply_code_ok);
                incidents().response_sent(Method::method_id, call_id, reply_code_ok);
            } else {
                const Output output = future.get();
                Method::serialize_output(output, *payload);
                reply_method(reply, std::move(payload), reply_code_ok);
                incidents().response_sent(Method::method_id, call_id, reply_code_ok,
                                          [&output] { return Method::output_data(output); });
            }
        } catch (const cpp_binding::Application_error_exception& error) {
            error.serialize_payload(payload);
            const std::uint8_t code = error.error_code();
            reply_method(reply, std::move(payload), code);
            incidents().error_response_sent(Method::method_id, call_id, code, error);
        }
    }

    void fail_request(std::uint16_t call_id, const Reply_function& reply, const std::exception& error) const
    {
        incidents().request_failed(Method::method_id, call_id, error);
        reply_method(reply, cpp_binding::get_shared_payload(0), reply_code_malformed_request);
    }

    const Skeleton_incidents incidents_;
    Handler handler_;
};

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
