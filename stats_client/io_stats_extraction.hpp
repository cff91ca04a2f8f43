#pragma once

#include "binding/proxy/persistency/kvs_io_stat.hpp"
#include "binding/proxy/persistency/statistics_proxy.hpp"
#include "stats_client/io_stats_extraction_if.hpp"
#include "stats_client/search_watch_if.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace flashtally {

// Client of the persistency manager's statistics service: finds the configured instance once, then performs one
// statistics call at a time for every caller.
//
// The thread that constructs the client is the one that runs the service's start-up, main loop and shutdown. Once
// the stop flag is set, only its calls (the final statistics log) are still made: a caller on another thread whose
// call has not gone out yet gets an exception instead of waiting its turn, so that the final log follows the call
// in progress and the stop takes no longer than that one call and its own.
class Io_stats_extraction : public Io_stats_extraction_if {
public:
    Io_stats_extraction(const std::string& pm_instance_id, const std::atomic<bool>& stop_flag);
    // The same, with a watch told after each attempt of the search that finds nothing.
    Io_stats_extraction(const std::string& pm_instance_id, const std::atomic<bool>& stop_flag,
                        std::shared_ptr<Search_watch_if> search_watch);
    ~Io_stats_extraction() override;

    Io_stats_extraction(const Io_stats_extraction&) = delete;
    Io_stats_extraction& operator=(const Io_stats_extraction&) = delete;

    // Searches once a second until the instance is found or the stop flag is set.
    void init_proxy() override;

    // One call, serialised with every other caller including its wait for the reply. Empty, without a call,
    // when the search was interrupted before the service was found. Throws std::runtime_error without a call on
    // a thread other than the constructing one once the stop flag is set.
    std::map<std::string, zel::persistency::KVS_io_stat> get_KVS_statistics() const override;

private:
    class Call_turn;

    std::string instance_id;
    std::unique_ptr<zel::persistency::proxy::statisticsProxy> proxy;
    const std::atomic<bool>& stop_flag;
    mutable std::mutex proxy_mutex;

    // Callers wait here for their turn, not on proxy_mutex, so that a stop can send them away.
    std::thread::id lifecycle_thread;
    mutable std::mutex turn_mutex;
    mutable std::condition_variable turn_free;
    mutable bool call_running{false};

    std::shared_ptr<Search_watch_if> search_watch;
};

}  // namespace flashtally
