#pragma once

#include "platform/com/runtime/someip_settings.hpp"
#include "platform/com/skeleton/method_dispatcher.hpp"
#include "platform/com/skeleton/method_impl_base.hpp"
#include "platform/com/skeleton/pport.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace flashtally {
namespace test {

// The test service "test::echo", wire service 0x7E57, major version 1.
constexpr const char* echo_service_name = "test::echo";
constexpr std::uint16_t echo_service_id = 0x7E57;
constexpr const char* echo_instance = "1";

// Binding method ids of the test service.
constexpr std::uint16_t method_echo = 0;         // replies its request with result 0
constexpr std::uint16_t method_fail = 1;         // replies result 2 with 00 00 00 01 11
constexpr std::uint16_t method_silent = 2;       // never replies
constexpr std::uint16_t method_fire_forget = 3;  // records the call
constexpr std::uint16_t method_undecodable = 4;  // replies result 0x80, empty
constexpr std::uint16_t method_hold = 5;         // holds its pool thread until released, then echoes
constexpr std::uint16_t method_echo_then_hold = 6;  // echoes, then holds its pool thread until released

// Settings for one test: own SD port, own address, quick discovery.
tov::com::runtime::Someip_settings test_settings(const std::string& address, std::uint16_t sd_port);

// Runs the test service on the runtime of the current Component_singleton, its calls on
// the runtime's pool.
class Test_echo_service {
public:
    explicit Test_echo_service(const std::string& instance = echo_instance);
    ~Test_echo_service();

    void offer();
    void stop_offer();

    // Calls of method_fire_forget so far, and whether each came without a reply function.
    std::size_t fire_forget_calls() const;
    bool fire_forget_without_reply() const;
    std::size_t silent_calls() const;
    // Answers the calls of method_silent now, with result 0 and an empty payload.
    void answer_silent_calls();
    // Calls of method_echo, method_hold and method_echo_then_hold that ran.
    std::size_t echo_calls() const;
    std::size_t held_calls() const;
    // Lets every held call (and every later one) go on.
    void release_held_calls();

private:
    class Pool_processor;

    mutable std::mutex mutex_;
    std::size_t fire_forget_calls_{0};
    bool fire_forget_had_reply_{false};
    std::size_t silent_calls_{0};
    std::size_t echo_calls_{0};
    std::size_t held_calls_{0};
    bool released_{false};
    std::condition_variable release_;
    std::vector<tov::com::cpp_binding::skeleton::Reply_function> unanswered_;

    tov::com::cpp_binding::skeleton::Pport port_;
    tov::com::cpp_binding::skeleton::Method_dispatcher dispatcher_;
    std::vector<std::unique_ptr<tov::com::cpp_binding::skeleton::Method_impl_base>> methods_;
};

}  // namespace test
}  // namespace flashtally
