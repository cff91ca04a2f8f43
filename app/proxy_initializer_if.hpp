#pragma once

namespace flashtally {

// Makes the statistics proxy usable; returns once the statistics service has
// been found or the stop flag is set.
class Proxy_initializer_if {
public:
    virtual ~Proxy_initializer_if() = default;
    virtual void init_proxy() = 0;
};

}  // namespace flashtally
