// The dispatcher between a port and its processor: no call runs once stop() has returned, and a
// call whose requester is gone is dropped before it runs.
#include "platform/com/skeleton/method_dispatcher.hpp"
#include "platform/com/skeleton/method_processor.hpp"
#include "platform/com/skeleton/pport.hpp"
#include "test/support/fake_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace flashtally {
namespace test {
namespace {

using namespace std::chrono_literals;
using tov::com::cpp_binding::skeleton::Method_dispatcher;
using tov::com::cpp_binding::skeleton::Pport;
using tov::com::cpp_binding::skeleton::Reply_function;
using zel::com::runtime::Serialized_payload;

// Keeps the posted tasks until the test runs them; post can be made to wait at a gate first.
class Test_processor final : public tov::com::cpp_binding::skeleton::Method_processor {
public:
    tov::com::cpp_binding::Method_call_processing_mode mode() const override
    {
        return tov::com::cpp_binding::Method_call_processing_mode::parallel;
    }

    // Runs what was posted so far, as a pool would before a reset returns.
    void reset() override { run_posted(); }

    void post(const std::function<void()>& task) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        tasks_.push_back(task);
    }

    void close_gate()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    void open_gate()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait_entered(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return entered_; });
    }
    void run_posted()
    {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks.swap(tasks_);
        }
        for (const auto& task : tasks) {
            task();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_{true};
    bool entered_{false};
    std::vector<std::function<void()>> tasks_;
};

class Flag_origin final : public tov::com::cpp_binding::skeleton::Request_origin_if {
public:
    bool gone() const noexcept override { return gone_.load(); }
    std::atomic<bool> gone_{false};
};

class Method_dispatcher_test : public ::testing::Test {
protected:
    Method_dispatcher_test()
    {
        auto owned = std::make_unique<Test_processor>();
        processor = owned.get();
        dispatcher = std::make_unique<Method_dispatcher>(port, std::move(owned));
        dispatcher->register_method(0, [this](std::uint16_t, Reply_function, const Serialized_payload&) { ++ran; });
        dispatcher->start();
        port.start_offer();
    }

    Pport::Request_status dispatch(std::shared_ptr<const tov::com::cpp_binding::skeleton::Request_origin_if> origin =
                                       nullptr)
    {
        return port.handle_request(0, 1, Reply_function{}, std::make_shared<std::vector<std::uint8_t>>(),
                                   std::move(origin));
    }

    std::shared_ptr<flashtally::testing::Fake_runtime> runtime{std::make_shared<flashtally::testing::Fake_runtime>()};
    tov::com::runtime::Component_singleton component{runtime};
    Pport port{zel::com::runtime::Service_id("test::dispatch"), zel::com::runtime::Instance_id("1"),
               tov::com::connector::Service_interface_description{}};
    Test_processor* processor{nullptr};
    std::unique_ptr<Method_dispatcher> dispatcher;
    std::atomic<int> ran{0};
};

TEST_F(Method_dispatcher_test, StopWaitsForACallBeingHandedToTheProcessorSoNoCallRunsAfterIt)
{
    processor->close_gate();
    std::thread incoming([this] { EXPECT_EQ(dispatch(), Pport::Request_status::accepted); });
    ASSERT_TRUE(processor->wait_entered(5s));
    std::atomic<int> ran_when_stopped{-1};
    std::thread stopping([this, &ran_when_stopped] {
        dispatcher->stop();
        ran_when_stopped = ran.load();
    });
    // Give stop() the time to get in while the call is still being handed over.
    std::this_thread::sleep_for(50ms);
    processor->open_gate();
    incoming.join();
    stopping.join();
    EXPECT_EQ(ran_when_stopped.load(), 1);
    processor->run_posted();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(dispatch(), Pport::Request_status::not_offered);
}

TEST_F(Method_dispatcher_test, CallWhoseOriginIsGoneByTheTimeItRunsIsDropped)
{
    const auto gone = std::make_shared<Flag_origin>();
    const auto present = std::make_shared<Flag_origin>();
    ASSERT_EQ(dispatch(gone), Pport::Request_status::accepted);
    ASSERT_EQ(dispatch(present), Pport::Request_status::accepted);
    ASSERT_EQ(dispatch(), Pport::Request_status::accepted);
    gone->gone_ = true;
    processor->run_posted();
    EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace test
}  // namespace flashtally
