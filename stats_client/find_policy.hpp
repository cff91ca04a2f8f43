#pragma once

#include "platform/com/runtime/instance_id.hpp"
#include "platform/log/logging.hpp"
#include "stats_client/find_policy_if.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace flashtally {

template <typename Proxy>
class Find_policy : public Find_policy_if<Proxy> {
public:
    std::unique_ptr<Proxy> find(const std::string& instance_id) override
    {
        const auto handles = Proxy::FindService(zel::com::runtime::Instance_id(instance_id));
        ara::log::LogDebug() << "FindService(\"" << instance_id << "\")->"
                             << static_cast<std::uint64_t>(handles.size());
        if (handles.empty()) {
            return nullptr;
        }
        // Further instances are ignored: the client talks to one.
        return std::make_unique<Proxy>(handles.front());
    }
};

}  // namespace flashtally
