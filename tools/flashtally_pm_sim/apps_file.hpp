#pragma once

#include "tools/flashtally_pm_sim/file_change_watch.hpp"
#include "tools/flashtally_pm_sim/statistics_reply_encoder.hpp"

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace flashtally {
namespace pm_sim {

// Parses the applications file:
//   {"applications": [{"key": "...", "app_name": "...", "session_read": 0, "session_write": 0,
//     "session_setvalue": 0, "total_read": 0, "total_write": 0, "total_setvalue": 0,
//     "soft_limit": 0, "hard_limit": 0}, ...]}
// Every field is required, counters are unsigned 64-bit integers, unknown fields are refused. Throws
// std::runtime_error whose text names the source and the offending entry and field.
std::vector<Statistics_entry> parse_apps(const std::string& text, const std::string& source_name);

// Reads and parses the file; a file that cannot be read throws std::runtime_error naming it.
std::vector<Statistics_entry> load_apps_file(const std::string& path);

// The applications of a file that may change while the simulator runs. A change is noticed at the next call; a
// changed file that does not parse keeps the last good content, so a half-saved edit never takes the service down.
// The file is looked at only after the kernel reported a change to it, not at every call.
class Apps_source {
public:
    // Loads the file once; throws as load_apps_file, and also when the reply of its applications would take more
    // than max_reply_bytes (0: no limit), which the runtime would refuse to send.
    explicit Apps_source(std::string path, std::size_t max_reply_bytes = 0);

    // The current applications, re-read first if the file changed. Problems go to the error text, once per change.
    // The list is shared, not copied: a re-read makes a new one.
    std::shared_ptr<const std::vector<Statistics_entry>> current();

    // The text of the last failed re-read, empty after a good one.
    std::string last_error() const;
    // Number of good re-reads after the first load.
    std::size_t reloads() const;

private:
    struct File_signature {
        ino_t inode{0};
        off_t size{0};
        std::timespec modified{};
        bool operator==(const File_signature& other) const;
    };

    File_signature signature() const;
    std::vector<Statistics_entry> load() const;

    std::string path_;
    std::size_t max_reply_bytes_;
    mutable std::mutex mutex_;
    File_change_watch watch_;
    File_signature seen_;
    std::shared_ptr<const std::vector<Statistics_entry>> entries_;
    std::string last_error_;
    std::size_t reloads_{0};
};

}  // namespace pm_sim
}  // namespace flashtally
