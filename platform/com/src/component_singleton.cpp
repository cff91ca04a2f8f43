#include "platform/com/runtime/component_singleton.hpp"

#include <atomic>
#include <stdexcept>
#include <utility>

namespace tov {
namespace com {
namespace runtime {
namespace {

std::atomic<Runtime_if*> current_runtime{nullptr};

Runtime_if& current()
{
    Runtime_if* runtime = current_runtime.load();
    if (runtime == nullptr) {
        throw std::logic_error("communication runtime is not running");
    }
    return *runtime;
}

}  // namespace

Component_singleton::Component_singleton(std::shared_ptr<Runtime_if> runtime) : runtime_(std::move(runtime))
{
    install();
}

Component_singleton::~Component_singleton()
{
    Runtime_if* expected = runtime_.get();
    current_runtime.compare_exchange_strong(expected, nullptr);
}

void Component_singleton::install()
{
    if (!runtime_) {
        throw std::invalid_argument("communication runtime is missing");
    }
    Runtime_if* expected = nullptr;
    if (!current_runtime.compare_exchange_strong(expected, runtime_.get())) {
        throw std::logic_error("a communication runtime is already running");
    }
}

Service_finder_if& Component_singleton::get_service_finder() { return current().service_finder(); }

Thread_pool_factory& Component_singleton::get_thread_pool_factory() { return current().thread_pool_factory(); }

Runtime_if& Component_singleton::get_runtime() { return current(); }

}  // namespace runtime
}  // namespace com
}  // namespace tov
