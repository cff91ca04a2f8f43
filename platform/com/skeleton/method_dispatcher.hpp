#pragma once

#include "platform/com/generic_logger.hpp"
#include "platform/com/runtime/serialized_payload.hpp"
#include "platform/com/skeleton/method_processor.hpp"
#include "platform/com/skeleton/pport.hpp"
#include "platform/com/skeleton/reply_function.hpp"
#include "platform/com/skeleton/request_origin_if.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

// Hands each incoming call of a port to the registered handler of its method,
// as one task of the processor.
class Method_dispatcher {
public:
    Method_dispatcher(Pport& port, std::unique_ptr<Method_processor> processor);
    ~Method_dispatcher();

    Method_dispatcher(const Method_dispatcher&) = delete;
    Method_dispatcher& operator=(const Method_dispatcher&) = delete;

    // Between start() and stop() each call becomes one post to the processor.
    void start();
    // Refuses further calls, waits until no call is being handed to the processor, then waits
    // for the calls accepted so far (unless called from one of them). No call runs once it returns.
    void stop();

    void register_method(std::uint16_t method_id, Call_handler handler);
    void unregister_method(std::uint16_t method_id);
    bool has_method(std::uint16_t method_id) const;

    // A call whose origin is gone by the time the processor runs it is dropped unprocessed.
    Pport::Request_status dispatch(std::uint16_t method_id, std::uint16_t call_id, Reply_function reply,
                                   const zel::com::runtime::Serialized_payload& payload,
                                   std::shared_ptr<const Request_origin_if> origin = nullptr);

    Pport& port() const noexcept { return port_; }
    Method_processor& processor() const noexcept { return *processor_; }
    tov::com::log::Generic_logger& logger() const noexcept { return port_.logger(); }

private:
    void end_dispatch();

    Pport& port_;
    std::unique_ptr<Method_processor> processor_;
    mutable std::mutex mutex_;
    bool started_{false};
    // Calls being handed to the processor right now; stop() waits for them.
    std::size_t dispatching_{0};
    std::condition_variable dispatched_;
    std::map<std::uint16_t, std::shared_ptr<Call_handler>> handlers_;
};

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
