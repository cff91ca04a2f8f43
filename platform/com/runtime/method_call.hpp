#pragma once

namespace zel {
namespace com {
namespace runtime {

// A request on its way. The runtime keeps its own reference until the call has
// ended; a holder may keep it to tie the call's resources to its own lifetime.
class Method_call {
public:
    virtual ~Method_call() = default;
};

}  // namespace runtime
}  // namespace com
}  // namespace zel
