#pragma once

#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/runtime/runtime_if.hpp"
#include "platform/com/runtime/service_finder_if.hpp"
#include "platform/com/runtime/thread_pool_factory.hpp"
#include "platform/com/skeleton/pport.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace flashtally {
namespace testing {

// A communication runtime without network: offers are recorded, found
// instances are those the test adds, requests are driven by the test through
// the offered port's handle_request.
class Fake_runtime final : public tov::com::runtime::Runtime_if, private tov::com::runtime::Service_finder_if {
public:
    explicit Fake_runtime(std::size_t pool_threads = 2) : pools_(pool_threads) {}

    tov::com::runtime::Service_finder_if& service_finder() override { return *this; }
    tov::com::runtime::Thread_pool_factory& thread_pool_factory() override { return pools_; }

    void check_provided(const zel::com::runtime::Service_id& service_id,
                        const zel::com::runtime::Instance_id& instance_id) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (rejected_instances_.count(instance_id.to_string()) != 0U) {
            throw std::invalid_argument("instance " + instance_id.to_string() + " of " + service_id.to_string() +
                                        " cannot be provided");
        }
    }

    void start_offer(tov::com::cpp_binding::skeleton::Pport& port) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        offered_.push_back(&port);
        events_.push_back("offer " + port.service_id().to_string() + " " + port.instance_id().to_string());
    }

    void stop_offer(tov::com::cpp_binding::skeleton::Pport& port) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        offered_.erase(std::remove(offered_.begin(), offered_.end(), &port), offered_.end());
        events_.push_back("stop " + port.service_id().to_string() + " " + port.instance_id().to_string());
    }

    // Test side.
    void add_instance(zel::com::runtime::Service_handle handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        instances_.push_back(std::move(handle));
    }

    void clear_instances()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        instances_.clear();
    }

    // The instance can neither be provided nor looked up.
    void reject_instance(const std::string& instance_id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rejected_instances_.insert(instance_id);
    }

    // The offered port of the service instance, or nullptr.
    tov::com::cpp_binding::skeleton::Pport* offered_port(const std::string& service_id, const std::string& instance_id)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto* port : offered_) {
            if (port->service_id().to_string() == service_id && port->instance_id().to_string() == instance_id) {
                return port;
            }
        }
        return nullptr;
    }

    // "offer <service> <instance>" and "stop <service> <instance>", in order.
    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    std::size_t find_calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return find_calls_;
    }

private:
    std::vector<zel::com::runtime::Service_handle> find(const zel::com::runtime::Service_id& service_id,
                                                        const zel::com::runtime::Instance_id& instance_id) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++find_calls_;
        // As the real runtime refuses an instance its manifest does not know.
        if (rejected_instances_.count(instance_id.to_string()) != 0U) {
            throw std::invalid_argument("instance id \"" + instance_id.to_string() + "\" is not in the manifest");
        }
        std::vector<zel::com::runtime::Service_handle> found;
        for (const auto& handle : instances_) {
            if (handle.service_id() == service_id && handle.instance_id() == instance_id) {
                found.push_back(handle);
            }
        }
        return found;
    }

    mutable std::mutex mutex_;
    tov::com::runtime::Thread_pool_factory pools_;
    std::vector<tov::com::cpp_binding::skeleton::Pport*> offered_;
    std::vector<std::string> events_;
    std::vector<zel::com::runtime::Service_handle> instances_;
    std::set<std::string> rejected_instances_;
    std::size_t find_calls_{0};
};

// Installs a Fake_runtime as the process's runtime for the life of the object.
class Fake_runtime_scope {
public:
    explicit Fake_runtime_scope(std::size_t pool_threads = 2)
        : runtime_(std::make_shared<Fake_runtime>(pool_threads)), component_(runtime_)
    {
    }

    Fake_runtime& runtime() { return *runtime_; }

private:
    std::shared_ptr<Fake_runtime> runtime_;
    tov::com::runtime::Component_singleton component_;
};

}  // namespace testing
}  // namespace flashtally
