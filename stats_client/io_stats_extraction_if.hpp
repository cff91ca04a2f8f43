#pragma once

#include "app/proxy_initializer_if.hpp"
#include "stats_client/io_stats_provider_if.hpp"

namespace flashtally {

// The statistics client as one object: the service lifecycle makes its proxy
// usable, the annual supervision reads statistics from it.
class Io_stats_extraction_if : public Io_stats_provider_if, public Proxy_initializer_if {
public:
    ~Io_stats_extraction_if() override = default;
};

}  // namespace flashtally
