#include "test/platform_com/someip_call_helper.hpp"

#include "platform/com/proxy/rport.hpp"
#include "test/platform_com/raw_someip_client.hpp"
#include "test/platform_com/test_echo_service.hpp"

#include <utility>

namespace flashtally {
namespace test {

tov::com::runtime::Remote_instance_if::Response_handler Call_recorder::handler()
{
    std::shared_ptr<State> state = state_;
    return [state](std::uint8_t code, zel::com::runtime::Serialized_payload payload) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->outcomes.push_back(Call_outcome{code, payload ? *payload : std::vector<std::uint8_t>{}});
        state->arrived.notify_all();
    };
}

boost::optional<Call_outcome> Call_recorder::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!state_->arrived.wait_for(lock, timeout, [this] { return !state_->outcomes.empty(); })) {
        return boost::none;
    }
    return state_->outcomes.front();
}

std::size_t Call_recorder::invocations() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->outcomes.size();
}

std::vector<zel::com::runtime::Service_handle> find_echo(tov::com::runtime::Runtime_if& runtime,
                                                         const std::string& instance)
{
    return runtime.service_finder().find(zel::com::runtime::Service_id(echo_service_name),
                                         zel::com::runtime::Instance_id(instance));
}

boost::optional<zel::com::runtime::Service_handle> wait_for_echo(tov::com::runtime::Runtime_if& runtime,
                                                                 std::chrono::milliseconds timeout,
                                                                 const std::string& instance)
{
    boost::optional<zel::com::runtime::Service_handle> found;
    wait_until(
        [&] {
            auto handles = find_echo(runtime, instance);
            if (handles.empty()) {
                return false;
            }
            found = handles.front();
            return true;
        },
        timeout);
    return found;
}

boost::optional<Call_outcome> call(const zel::com::runtime::Service_handle& handle, std::uint16_t method_id,
                                   std::vector<std::uint8_t> payload, std::chrono::milliseconds timeout)
{
    tov::com::cpp_binding::proxy::Rport port(handle, tov::com::connector::Service_interface_description{0x10000});
    Call_recorder recorder;
    port.send(method_id, std::make_shared<std::vector<std::uint8_t>>(std::move(payload)), recorder.handler());
    return recorder.wait(timeout);
}

}  // namespace test
}  // namespace flashtally
