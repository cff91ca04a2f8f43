#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tov {
namespace com {
namespace someip {

// Counts the callers' threads that read a connection of the engine themselves. The engine waits for them before it
// goes: a reader holds its connection, whose socket needs the engine's I/O context until it is destroyed.
class Reader_gate {
public:
    // False once closed: the caller does not read.
    bool enter();
    void leave();
    // Lets no reader in any more and waits until those inside have left, at most for limit.
    void close_and_wait(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable left_;
    std::size_t inside_{0};
    bool closed_{false};
};

}  // namespace someip
}  // namespace com
}  // namespace tov
