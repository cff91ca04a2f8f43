#include "tools/flashtally_pm_sim/statistics_service_sim.hpp"

#include "platform/com/method_call_processing_mode.hpp"
#include "platform/com/runtime/instance_id.hpp"
#include "platform/com/runtime/service_id.hpp"
#include "platform/com/service_interface_description.hpp"
#include "platform/com/skeleton/method_processor.hpp"
#include "tools/flashtally_pm_sim/statistics_reply_encoder.hpp"

#include <condition_variable>
#include <iostream>
#include <limits>
#include <deque>
#include <thread>
#include <utility>

namespace flashtally {
namespace pm_sim {
namespace {

constexpr const char* statistics_service_id = "zel::persistency::statistics";
constexpr std::uint32_t statistics_interface_description = 0x10000U;
constexpr std::uint16_t get_kvs_statistics_method_id = 0U;

// Runs every task on a thread of its pool that waits for work, and starts another thread only when none waits: a
// delayed answer never holds up another call, and a steady stream of calls starts no thread at all. reset() waits
// for the tasks accepted so far.
class Pool_processor final : public tov::com::cpp_binding::skeleton::Method_processor {
public:
    ~Pool_processor() override
    {
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            workers.swap(workers_);
        }
        work_.notify_all();
        for (std::thread& worker : workers) {
            if (worker.get_id() == std::this_thread::get_id()) {
                worker.detach();
            } else {
                worker.join();
            }
        }
    }

    tov::com::cpp_binding::Method_call_processing_mode mode() const override
    {
        return tov::com::cpp_binding::Method_call_processing_mode::parallel;
    }

    void reset() override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A task that resets waits for the others only.
        const std::size_t own = on_worker ? 1U : 0U;
        idle_.wait(lock, [this, own] { return tasks_.empty() && running_ <= own; });
    }

    void post(const std::function<void()>& task) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(task);
            if (tasks_.size() > waiting_) {
                workers_.emplace_back([this] { work(); });
            }
        }
        work_.notify_one();
    }

private:
    void work()
    {
        on_worker = true;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++waiting_;
            work_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            --waiting_;
            if (stopping_) {
                return;
            }
            const std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            ++running_;
            lock.unlock();
            try {
                task();
            } catch (const std::exception& error) {
                std::cerr << "flashtally-pm-sim: call failed: " << error.what() << std::endl;
            }
            lock.lock();
            --running_;
            idle_.notify_all();
        }
    }

    static thread_local bool on_worker;

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    std::size_t waiting_{0};
    std::size_t running_{0};
    bool stopping_{false};
};

thread_local bool Pool_processor::on_worker = false;

// Runs every task at once on the thread that receives the call, as a bare server answers. Only for answers that do
// not wait: the bench's chains then time the daemon, not a hand-off inside the stand-in for the statistics service.
class Inline_processor final : public tov::com::cpp_binding::skeleton::Method_processor {
public:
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
        try {
            task();
        } catch (const std::exception& error) {
            std::cerr << "flashtally-pm-sim: call failed: " << error.what() << std::endl;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_{0};
};

std::unique_ptr<tov::com::cpp_binding::skeleton::Method_processor> processor_for(const Pm_sim_options& options)
{
    if (options.delay.count() > 0) {
        return std::make_unique<Pool_processor>();
    }
    return std::make_unique<Inline_processor>();
}

std::uint64_t saturating_multiply(std::uint64_t value, std::uint64_t factor)
{
    if (value != 0U && factor > std::numeric_limits<std::uint64_t>::max() / value) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return value * factor;
}

}  // namespace

Statistics_service_sim::Statistics_service_sim(const Pm_sim_options& options, Apps_source& apps)
    : options_(options),
      apps_(apps),
      port_(zel::com::runtime::Service_id(statistics_service_id), zel::com::runtime::Instance_id(options.instance_id),
            tov::com::connector::Service_interface_description{statistics_interface_description}),
      dispatcher_(port_, processor_for(options)),
      method_(get_kvs_statistics_method_id,
              [this](std::uint16_t /*call_id*/, tov::com::cpp_binding::skeleton::Reply_function reply,
                     const zel::com::runtime::Serialized_payload& /*payload*/) { handle_call(std::move(reply)); },
              dispatcher_)
{
}

Statistics_service_sim::~Statistics_service_sim()
{
    try {
        stop();
    } catch (const std::exception& error) {
        std::cerr << "flashtally-pm-sim: stopping the offer failed: " << error.what() << std::endl;
    }
}

void Statistics_service_sim::start()
{
    dispatcher_.start();
    port_.start_offer();
    started_ = true;
}

void Statistics_service_sim::stop()
{
    if (!started_) {
        return;
    }
    started_ = false;
    port_.stop_offer();
    dispatcher_.stop();
}

void Statistics_service_sim::handle_call(tov::com::cpp_binding::skeleton::Reply_function reply)
{
    // With --exit-after, a call beyond the last one is never answered: it stays open until the offer goes.
    std::uint64_t call = calls_.load();
    do {
        if (options_.exit_after != 0U && call >= options_.exit_after) {
            std::lock_guard<std::mutex> lock(unanswered_mutex_);
            unanswered_.push_back(std::move(reply));
            std::cout << "flashtally-pm-sim: a call after the last one (--exit-after) left unanswered" << std::endl;
            return;
        }
    } while (!calls_.compare_exchange_weak(call, call + 1));
    ++call;
    const std::shared_ptr<const std::vector<Statistics_entry>> entries = apps_.current();
    const std::uint64_t added_writes = saturating_multiply(options_.writes_per_call, call);
    if (options_.delay.count() > 0 && (options_.delayed_calls == 0U || call <= options_.delayed_calls)) {
        std::this_thread::sleep_for(options_.delay);
    }
    const char* answer = "statistics";
    if (!reply) {
        answer = "nothing (the request expects no reply)";
    } else {
        switch (options_.answer_mode) {
        case Answer_mode::statistics: {
            auto payload = std::make_shared<std::vector<std::uint8_t>>(encode_statistics_reply(*entries, added_writes));
            reply(0U, std::move(payload));
            break;
        }
        case Answer_mode::error_code:
            answer = "an error code";
            reply(options_.error_code, std::make_shared<std::vector<std::uint8_t>>());
            break;
        case Answer_mode::malformed: {
            answer = "a malformed reply";
            auto payload = std::make_shared<std::vector<std::uint8_t>>(encode_malformed_statistics_reply(*entries, added_writes));
            reply(0U, std::move(payload));
            break;
        }
        case Answer_mode::no_answer: {
            answer = "nothing (--no-answer)";
            // Kept, not dropped: the call stays open on the runtime's side until the client gives up.
            std::lock_guard<std::mutex> lock(unanswered_mutex_);
            unanswered_.push_back(std::move(reply));
            break;
        }
        }
    }
    std::cout << "flashtally-pm-sim: call " << call << " answered with " << answer << " (" << entries->size()
              << " applications)" << std::endl;
    if (options_.exit_after != 0U && call >= options_.exit_after) {
        finished_ = true;
    }
}

}  // namespace pm_sim
}  // namespace flashtally
