#pragma once

#include "platform/com/runtime/runtime_if.hpp"
#include "platform/com/runtime/service_handle.hpp"

#include <boost/optional.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace flashtally {
namespace test {

// What one call's response handler received.
struct Call_outcome {
    std::uint8_t code{0};
    std::vector<std::uint8_t> payload;
};

// Records every invocation of one call's response handler.
class Call_recorder {
public:
    tov::com::runtime::Remote_instance_if::Response_handler handler();
    // The first outcome within the timeout.
    boost::optional<Call_outcome> wait(std::chrono::milliseconds timeout);
    std::size_t invocations() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<Call_outcome> outcomes;
    };
    std::shared_ptr<State> state_{std::make_shared<State>()};
};

// The instances of the test service the runtime's finder knows now.
std::vector<zel::com::runtime::Service_handle> find_echo(tov::com::runtime::Runtime_if& runtime,
                                                         const std::string& instance = "1");
// Searches until an instance is known; none after the timeout.
boost::optional<zel::com::runtime::Service_handle> wait_for_echo(tov::com::runtime::Runtime_if& runtime,
                                                                 std::chrono::milliseconds timeout,
                                                                 const std::string& instance = "1");
// One call through an Rport of the handle; none when the handler was not called in time.
boost::optional<Call_outcome> call(const zel::com::runtime::Service_handle& handle, std::uint16_t method_id,
                                   std::vector<std::uint8_t> payload,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace test
}  // namespace flashtally
