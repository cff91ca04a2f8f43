#pragma once

#include <chrono>

namespace zel {
namespace com {
namespace runtime {

// A request on its way. The runtime keeps its own reference until the call has
// ended; a holder may keep it to tie the call's resources to its own lifetime.
class Method_call {
public:
    virtual ~Method_call() = default;

    // For a thread that is about to wait for this call's answer: reads the answer off the
    // connection itself, instead of sleeping until the runtime's thread has read it and woken it.
    // Returns once the call has ended, once until has passed, or at once when another thread reads
    // the connection (the caller then waits as it would have). The call still ends through its
    // handler, here or on another thread.
    virtual void read_answer_here(std::chrono::steady_clock::time_point until) { static_cast<void>(until); }
};

}  // namespace runtime
}  // namespace com
}  // namespace zel
