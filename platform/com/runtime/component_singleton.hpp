#pragma once

#include "platform/com/runtime/runtime_if.hpp"
#include "platform/com/runtime/service_finder_if.hpp"
#include "platform/com/runtime/thread_pool_factory.hpp"

#include <memory>
#include <string>

namespace tov {
namespace com {
namespace runtime {

// The process's communication runtime: one at a time, alive as long as this
// object. Ports and proxies reach it through the static accessors.
class Component_singleton {
public:
    // Starts the SOME/IP runtime of the deployment manifest
    // (flashtally_com.json in the configuration directory).
    Component_singleton(bool, const std::string&);
    // Runs the process on the given runtime.
    explicit Component_singleton(std::shared_ptr<Runtime_if> runtime);
    ~Component_singleton();

    Component_singleton(const Component_singleton&) = delete;
    Component_singleton& operator=(const Component_singleton&) = delete;

    // Each throws std::logic_error while no component exists.
    static Service_finder_if& get_service_finder();
    static Thread_pool_factory& get_thread_pool_factory();
    static Runtime_if& get_runtime();

private:
    void install();

    std::shared_ptr<Runtime_if> runtime_;
};

}  // namespace runtime
}  // namespace com
}  // namespace tov
