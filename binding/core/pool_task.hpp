#pragma once

#include <functional>
#include <utility>

namespace tov {
namespace com {
namespace detail {

// A function handed to the pool that learns whether the pool ran it: a stopped pool drops what is posted, and the
// dispatcher that counted the task must then stop waiting for it.
class Pool_task {
public:
    Pool_task(std::function<void()> run, std::function<void()> on_dropped)
        : run_(std::move(run)), on_dropped_(std::move(on_dropped))
    {
    }

    ~Pool_task()
    {
        if (ran_) {
            return;
        }
        try {
            on_dropped_();
        } catch (...) {
            // Bookkeeping only; nothing to report from a destructor.
        }
    }

    Pool_task(const Pool_task&) = delete;
    Pool_task& operator=(const Pool_task&) = delete;

    void operator()()
    {
        ran_ = true;
        run_();
    }

private:
    std::function<void()> run_;
    std::function<void()> on_dropped_;
    bool ran_{false};
};

}  // namespace detail
}  // namespace com
}  // namespace tov
