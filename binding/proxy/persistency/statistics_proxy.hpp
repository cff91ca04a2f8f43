#pragma once

#include "binding/proxy/method.hpp"
#include "binding/proxy/persistency/statistics.hpp"
#include "binding/proxy/proxy.hpp"

namespace zel {
namespace persistency {
namespace proxy {

// Client of one instance of the statistics service.
class statisticsProxy : public ara::com::internal::proxy::Proxy<zel::persistency::statistics> {
public:
    explicit statisticsProxy(const Handle_type& handle);
    ~statisticsProxy() override = default;

    ara::com::internal::proxy::Method<statistics::get_KVS_statistics, statistics::get_KVS_statistics::Output()>
        get_KVS_statistics;
};

}  // namespace proxy
}  // namespace persistency
}  // namespace zel
