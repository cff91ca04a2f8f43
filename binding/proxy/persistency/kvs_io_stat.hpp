#pragma once

#include <cstdint>
#include <string>

namespace zel {
namespace persistency {

// One application's key-value storage counters and annual write budget, as the
// persistency statistics service reports them.
struct KVS_io_stat {
    std::string app_name;
    std::uint64_t session_read{0};
    std::uint64_t session_write{0};
    std::uint64_t session_setvalue{0};
    std::uint64_t total_read{0};
    std::uint64_t total_write{0};
    std::uint64_t total_setvalue{0};
    std::uint64_t soft_limit{0};
    std::uint64_t hard_limit{0};
};

inline bool operator==(const KVS_io_stat& lhs, const KVS_io_stat& rhs)
{
    return lhs.app_name == rhs.app_name && lhs.session_read == rhs.session_read &&
           lhs.session_write == rhs.session_write && lhs.session_setvalue == rhs.session_setvalue &&
           lhs.total_read == rhs.total_read && lhs.total_write == rhs.total_write &&
           lhs.total_setvalue == rhs.total_setvalue && lhs.soft_limit == rhs.soft_limit &&
           lhs.hard_limit == rhs.hard_limit;
}

}  // namespace persistency
}  // namespace zel
