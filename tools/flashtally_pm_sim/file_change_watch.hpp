#pragma once

#include <string>

namespace flashtally {
namespace pm_sim {

// Tells whether a file may have changed, from the kernel's inotify events, without a look at the file itself: the
// file's own writes and attribute changes, and its folder's entries created, removed or renamed under its name.
// The events of a change are queued before the change returns to whoever made it, so a question asked after it
// always sees it. Where inotify is not available every question answers yes.
class File_change_watch {
public:
    explicit File_change_watch(const std::string& path);
    ~File_change_watch();

    File_change_watch(const File_change_watch&) = delete;
    File_change_watch& operator=(const File_change_watch&) = delete;

    // True when the file may have changed since the last call; never blocks. Not thread-safe.
    bool changed();

private:
    void watch_file();

    std::string path_;
    std::string name_;
    int inotify_{-1};
    int file_watch_{-1};
};

}  // namespace pm_sim
}  // namespace flashtally
