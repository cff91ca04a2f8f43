#pragma once

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {

// Where an incoming call came from, as far as its processing needs to know: a call whose
// requester is gone is not worth processing, for nobody can receive its answer.
class Request_origin_if {
public:
    virtual ~Request_origin_if() = default;
    // Any thread.
    virtual bool gone() const noexcept = 0;
};

}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
