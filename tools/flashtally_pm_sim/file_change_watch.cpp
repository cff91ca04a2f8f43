#include "tools/flashtally_pm_sim/file_change_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace flashtally {
namespace pm_sim {
namespace {

constexpr std::uint32_t file_events = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t folder_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

}  // namespace

File_change_watch::File_change_watch(const std::string& path)
    : path_(path), name_(std::filesystem::path(path).filename().string())
{
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) {
        return;
    }
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) {
        folder = ".";
    }
    if (::inotify_add_watch(inotify_, folder.c_str(), folder_events) < 0) {
        ::close(inotify_);
        inotify_ = -1;
        return;
    }
    watch_file();
}

File_change_watch::~File_change_watch()
{
    if (inotify_ >= 0) {
        ::close(inotify_);
    }
}

void File_change_watch::watch_file()
{
    // A missing file has nothing to watch; its creation shows in the folder.
    file_watch_ = ::inotify_add_watch(inotify_, path_.c_str(), file_events);
}

bool File_change_watch::changed()
{
    if (inotify_ < 0) {
        return true;
    }
    bool changed = false;
    bool file_replaced = false;
    alignas(inotify_event) std::array<char, 4096> events{};
    for (;;) {
        const ssize_t length = ::read(inotify_, events.data(), events.size());
        if (length <= 0) {
            // EAGAIN: nothing more queued.
            break;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events.data() + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0U) {
                changed = true;
                file_replaced = true;
            } else if (event->wd == file_watch_) {
                changed = true;
                file_replaced = file_replaced || (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0U;
            } else if (event->len > 0 && name_ == event->name) {
                changed = true;
                file_replaced = true;
            }
        }
    }
    if (file_replaced || file_watch_ < 0) {
        // Another file may stand under the name now; watch that one.
        watch_file();
    }
    return changed;
}

}  // namespace pm_sim
}  // namespace flashtally
