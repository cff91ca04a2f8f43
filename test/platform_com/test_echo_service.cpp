#include "test/platform_com/test_echo_service.hpp"

#include "platform/com/runtime/component_singleton.hpp"
#include "platform/com/skeleton/method_processor.hpp"
#include "platform/com/static_thread_pool.hpp"

#include <utility>

namespace flashtally {
namespace test {

using tov::com::cpp_binding::skeleton::Reply_function;
using zel::com::runtime::Serialized_payload;

tov::com::runtime::Someip_settings test_settings(const std::string& address, std::uint16_t sd_port)
{
    tov::com::runtime::Someip_settings settings;
    settings.interface_address = address;
    settings.sd_port = sd_port;
    settings.initial_delay_min = std::chrono::milliseconds(0);
    settings.initial_delay_max = std::chrono::milliseconds(5);
    settings.repetitions_base_delay = std::chrono::milliseconds(20);
    settings.cyclic_offer_delay = std::chrono::milliseconds(200);
    settings.offer_ttl_seconds = 2;
    settings.request_timeout = std::chrono::milliseconds(500);
    settings.pool_size = 2;
    // A lookup tells what is known at once: the tests see the table as it is, and their many lookups of
    // instances nobody offers cost no waiting. The wait for a first answer has a test of its own.
    settings.find_answer_wait = std::chrono::milliseconds(0);
    settings.services[echo_service_name].service_id = echo_service_id;
    return settings;
}

// Runs each call on the runtime's pool; reset waits for the calls accepted so far.
class Test_echo_service::Pool_processor final : public tov::com::cpp_binding::skeleton::Method_processor {
public:
    Pool_processor() : pool_(tov::com::runtime::Component_singleton::get_thread_pool_factory().get_thread_pool(1)) {}

    tov::com::cpp_binding::Method_call_processing_mode mode() const override
    {
        return tov::com::cpp_binding::Method_call_processing_mode::parallel;
    }

    void reset() override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0U; });
    }

    void post(const std::function<void()>& task) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++running_;
        }
        pool_.post([this, task] {
            task();
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
            idle_.notify_all();
        });
    }

private:
    tov::com::static_thread_pool& pool_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_{0};
};

Test_echo_service::Test_echo_service(const std::string& instance)
    : port_(zel::com::runtime::Service_id(echo_service_name), zel::com::runtime::Instance_id(instance),
            tov::com::connector::Service_interface_description{0x20000}),
      dispatcher_(port_, std::make_unique<Pool_processor>())
{
    using tov::com::cpp_binding::skeleton::Method_impl_base;
    auto add = [this](std::uint16_t id, tov::com::cpp_binding::skeleton::Call_handler handler) {
        methods_.push_back(std::make_unique<Method_impl_base>(id, std::move(handler), dispatcher_));
    };
    add(method_echo, [this](std::uint16_t, Reply_function reply, const Serialized_payload& request) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++echo_calls_;
        }
        reply(0, std::make_shared<std::vector<std::uint8_t>>(*request));
    });
    add(method_fail, [](std::uint16_t, Reply_function reply, const Serialized_payload&) {
        reply(2, std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 0, 0, 1, 0x11}));
    });
    add(method_silent, [this](std::uint16_t, Reply_function reply, const Serialized_payload&) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++silent_calls_;
        unanswered_.push_back(std::move(reply));
    });
    add(method_fire_forget, [this](std::uint16_t, Reply_function reply, const Serialized_payload&) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++fire_forget_calls_;
        fire_forget_had_reply_ = fire_forget_had_reply_ || static_cast<bool>(reply);
    });
    add(method_undecodable, [](std::uint16_t, Reply_function reply, const Serialized_payload&) {
        reply(0x80, std::make_shared<std::vector<std::uint8_t>>());
    });
    add(method_hold, [this](std::uint16_t, Reply_function reply, const Serialized_payload& request) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++held_calls_;
            release_.wait(lock, [this] { return released_; });
        }
        reply(0, std::make_shared<std::vector<std::uint8_t>>(*request));
    });
    add(method_echo_then_hold, [this](std::uint16_t, Reply_function reply, const Serialized_payload& request) {
        reply(0, std::make_shared<std::vector<std::uint8_t>>(*request));
        std::unique_lock<std::mutex> lock(mutex_);
        ++held_calls_;
        release_.wait(lock, [this] { return released_; });
    });
}

Test_echo_service::~Test_echo_service()
{
    release_held_calls();
    if (port_.is_offered()) {
        stop_offer();
    }
    methods_.clear();
}

void Test_echo_service::offer()
{
    dispatcher_.start();
    port_.start_offer();
}

void Test_echo_service::stop_offer()
{
    port_.stop_offer();
    dispatcher_.stop();
}

std::size_t Test_echo_service::fire_forget_calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fire_forget_calls_;
}

bool Test_echo_service::fire_forget_without_reply() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fire_forget_calls_ != 0U && !fire_forget_had_reply_;
}

void Test_echo_service::answer_silent_calls()
{
    std::vector<Reply_function> replies;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replies.swap(unanswered_);
    }
    for (const auto& reply : replies) {
        reply(0, std::make_shared<std::vector<std::uint8_t>>());
    }
}

std::size_t Test_echo_service::echo_calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return echo_calls_;
}

std::size_t Test_echo_service::held_calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return held_calls_;
}

void Test_echo_service::release_held_calls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    release_.notify_all();
}

std::size_t Test_echo_service::silent_calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return silent_calls_;
}

}  // namespace test
}  // namespace flashtally
