#include "binding/proxy/persistency/statistics_proxy.hpp"

#include <memory>

namespace zel {
namespace persistency {
namespace proxy {

statisticsProxy::statisticsProxy(const Handle_type& handle) : Proxy(handle)
{
    get_KVS_statistics.install(std::make_unique<decltype(get_KVS_statistics)::Impl>(port()));
}

}  // namespace proxy
}  // namespace persistency
}  // namespace zel
