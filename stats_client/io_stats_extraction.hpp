#pragma once

#include "binding/core/future.hpp"
#include "binding/proxy/persistency/kvs_io_stat.hpp"
#include "binding/proxy/persistency/statistics.hpp"
#include "binding/proxy/persistency/statistics_proxy.hpp"
#include "stats_client/io_stats_extraction_if.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace flashtally {

// Client of the persistency manager's statistics service: finds the configured instance once, then performs one
// statistics call at a time for every caller.
//
// The calls of concurrent callers queue up and go one after the other, each its own: a call is sent only once the
// reply of the one before it has arrived. The thread that completes a call (the runtime's, with the reply) sends
// the next waiting one at once, so no thread has to wake up in between. Every caller then takes its own result and
// writes its lines, in the order of the calls.
class Io_stats_extraction : public Io_stats_extraction_if {
public:
    Io_stats_extraction(const std::string& pm_instance_id, const std::atomic<bool>& stop_flag);
    ~Io_stats_extraction() override;

    Io_stats_extraction(const Io_stats_extraction&) = delete;
    Io_stats_extraction& operator=(const Io_stats_extraction&) = delete;

    // Searches once a second until the instance is found or the stop flag is set.
    void init_proxy() override;

    // One call, after every call asked for before it and before every later one; its lines are written after the
    // next call may have started, but before that call's lines. Empty, without a call, when the search was
    // interrupted before the service was found.
    std::map<std::string, zel::persistency::KVS_io_stat> get_KVS_statistics() const override;

    // Calls asked for that wait for the one under way.
    std::size_t waiting_calls() const;

private:
    using Output = zel::persistency::statistics::get_KVS_statistics::Output;

    // One caller's call: its place in the order of the calls and, once it has ended, its outcome.
    struct Call {
        std::uint64_t number{0};
        bool ended{false};
        std::condition_variable end;
        // Ready once the call has ended, unless it could not be sent.
        zel::com::Future<Output> result;
        std::exception_ptr failure;
    };

    // Sends the call; its reply ends it and sends the next waiting call. A call that cannot be sent ends at once.
    void send(std::shared_ptr<Call> call) const;
    // Stores the outcome; the caller still has to be woken.
    void end(Call& call, zel::com::Future<Output> result, std::exception_ptr failure) const;
    // The next waiting call, or none: then no call is under way any more.
    std::shared_ptr<Call> next_call() const;

    std::string instance_id;
    std::unique_ptr<zel::persistency::proxy::statisticsProxy> proxy;
    const std::atomic<bool>& stop_flag;
    // Guards the queue of calls.
    mutable std::mutex proxy_mutex;
    mutable std::condition_variable calls_done;
    mutable std::deque<std::shared_ptr<Call>> waiting;
    mutable bool calling{false};
    mutable std::uint64_t calls_asked{0};
    // The callers write their lines in the order of their calls.
    mutable std::mutex log_mutex;
    mutable std::condition_variable log_turn;
    mutable std::uint64_t next_to_log{1};
};

}  // namespace flashtally
