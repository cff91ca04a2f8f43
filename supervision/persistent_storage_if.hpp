#pragma once

#include "supervision/limits.hpp"

#include <boost/optional.hpp>

#include <cstdint>
#include <ostream>
#include <string>

namespace flashtally {
namespace diagnostics {

// The budget entries of the applications, kept across restarts. Failures of the
// underlying storage are logged, never reported to the caller.
class Persistent_storage_if {
public:
    struct Entry {
        // Seconds since the Unix epoch at which the application was first seen.
        std::int64_t time_of_first_use{0};
        // Budget of the completed years of use, years 1 to years_in_use - 1.
        Limits limits;
        // Year of use at the last write, counting from 1.
        std::uint32_t years_in_use{0};
    };

    virtual ~Persistent_storage_if() = default;
    // Empty when there is no entry or it cannot be read.
    virtual boost::optional<Entry> read(const std::string& key) const = 0;
    // Stores the entry only if the key does not exist yet.
    virtual void create(const std::string& key, const Entry& entry) = 0;
    // Stores the entry only if the key exists already.
    virtual void update(const std::string& key, const Entry& entry) = 0;
    // Makes the writes made so far durable.
    virtual void sync_to_storage() = 0;

    enum class Booking_state {
        // A readable entry is durable under the key: read from the storage, or written and synced since.
        booked,
        // An entry is there that cannot be read (wrong type or size); it is neither used nor replaced.
        unreadable,
        // No entry is durable yet: the write or the sync failed.
        not_durable,
    };
    virtual Booking_state booking_state(const std::string& key) const = 0;
    // Syncs again when an earlier sync failed and writes are not durable yet; a failure is only logged at debug
    // level, since the failed sync before has warned.
    virtual void retry_sync() = 0;
};

inline bool operator==(const Persistent_storage_if::Entry& lhs, const Persistent_storage_if::Entry& rhs)
{
    return lhs.time_of_first_use == rhs.time_of_first_use && lhs.limits == rhs.limits &&
           lhs.years_in_use == rhs.years_in_use;
}

inline std::ostream& operator<<(std::ostream& out, const Persistent_storage_if::Entry& entry)
{
    return out << "{" << entry.time_of_first_use << ", {" << entry.limits.soft_limit << ", " << entry.limits.hard_limit
               << "}, " << entry.years_in_use << "}";
}

}  // namespace diagnostics
}  // namespace flashtally
