#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace flashtally {
namespace test {

// Runs read on a thread of its own and waits for it at most ten seconds; finished tells whether it ended in time.
// Should it wait on the FIFO at path, a writer that opens and closes it at once lets it return, so that a read
// that blocks fails the test instead of hanging it.
template <typename Result>
Result bounded_read(const std::string& path, const std::function<Result()>& read, bool& finished)
{
    std::packaged_task<Result()> task(read);
    std::future<Result> outcome = task.get_future();
    std::thread reader(std::move(task));
    finished = outcome.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!finished) {
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    reader.join();
    return outcome.get();
}

}  // namespace test
}  // namespace flashtally
