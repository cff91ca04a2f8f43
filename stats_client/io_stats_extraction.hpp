#pragma once

#include "binding/proxy/persistency/kvs_io_stat.hpp"
#include "binding/proxy/persistency/statistics_proxy.hpp"
#include "stats_client/io_stats_extraction_if.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace flashtally {

// Client of the persistency manager's statistics service: finds the configured instance once, then performs one
// statistics call at a time for every caller.
class Io_stats_extraction : public Io_stats_extraction_if {
public:
    Io_stats_extraction(const std::string& pm_instance_id, const std::atomic<bool>& stop_flag);
    ~Io_stats_extraction() override;

    Io_stats_extraction(const Io_stats_extraction&) = delete;
    Io_stats_extraction& operator=(const Io_stats_extraction&) = delete;

    // Searches once a second until the instance is found or the stop flag is set.
    void init_proxy() override;

    // One call, serialised with every other caller including its wait for the reply. Empty, without a call,
    // when the search was interrupted before the service was found.
    std::map<std::string, zel::persistency::KVS_io_stat> get_KVS_statistics() const override;

private:
    std::string instance_id;
    std::unique_ptr<zel::persistency::proxy::statisticsProxy> proxy;
    const std::atomic<bool>& stop_flag;
    mutable std::mutex proxy_mutex;
};

}  // namespace flashtally
