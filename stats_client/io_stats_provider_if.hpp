#pragma once

#include "binding/proxy/persistency/kvs_io_stat.hpp"

#include <map>
#include <string>

namespace flashtally {

// Source of the per-application statistics, keyed by the statistics service's
// application key.
class Io_stats_provider_if {
public:
    virtual ~Io_stats_provider_if() = default;
    virtual std::map<std::string, zel::persistency::KVS_io_stat> get_KVS_statistics() const = 0;
};

}  // namespace flashtally
