#include "platform/com/skeleton/method_dispatcher.hpp"

#include <stdexcept>
#include <utility>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

Method_dispatcher::Method_dispatcher(Pport& port, std::unique_ptr<Method_processor> processor)
    : port_(port), processor_(std::move(processor))
{
    if (!processor_) {
        throw std::invalid_argument("method dispatcher needs a processor");
    }
    port_.attach(this);
}

Method_dispatcher::~Method_dispatcher()
{
    port_.attach(nullptr);
    stop();
}

void Method_dispatcher::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
}

void Method_dispatcher::stop()
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        started_ = false;
        // A call that passed the check above before is posted before the reset below waits.
        dispatched_.wait(lock, [this] { return dispatching_ == 0U; });
    }
    processor_->reset();
}

void Method_dispatcher::register_method(std::uint16_t method_id, Call_handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[method_id] = std::make_shared<Call_handler>(std::move(handler));
}

void Method_dispatcher::unregister_method(std::uint16_t method_id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_.erase(method_id);
}

bool Method_dispatcher::has_method(std::uint16_t method_id) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return handlers_.count(method_id) != 0U;
}

Pport::Request_status Method_dispatcher::dispatch(std::uint16_t method_id, std::uint16_t call_id, Reply_function reply,
                                                  const zel::com::runtime::Serialized_payload& payload,
                                                  std::shared_ptr<const Request_origin_if> origin)
{
    std::shared_ptr<Call_handler> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            return Pport::Request_status::not_offered;
        }
        const auto found = handlers_.find(method_id);
        if (found == handlers_.end()) {
            return Pport::Request_status::unknown_method;
        }
        handler = found->second;
        ++dispatching_;
    }
    try {
        processor_->post([handler, call_id, reply = std::move(reply), payload, origin = std::move(origin)] {
            if (origin && origin->gone()) {
                return;
            }
            (*handler)(call_id, reply, payload);
        });
    } catch (...) {
        end_dispatch();
        throw;
    }
    end_dispatch();
    return Pport::Request_status::accepted;
}

void Method_dispatcher::end_dispatch()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (--dispatching_ == 0U) {
        dispatched_.notify_all();
    }
}

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
