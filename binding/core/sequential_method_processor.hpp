#pragma once

#include "binding/core/strand.hpp"
#include "platform/com/skeleton/method_processor.hpp"
#include "platform/com/static_thread_pool.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace tov {
namespace com {
namespace cpp_binding {
namespace skeleton {
namespace detail {

// Runs the calls one at a time, in the order they arrived.
class Sequential_method_processor : public Method_processor {
public:
    explicit Sequential_method_processor(static_thread_pool& pool);
    // Waits for the calls accepted so far, unless destroyed from one of them.
    ~Sequential_method_processor() override;

    Sequential_method_processor(const Sequential_method_processor&) = delete;
    Sequential_method_processor& operator=(const Sequential_method_processor&) = delete;

    Method_call_processing_mode mode() const override;
    void reset() override;
    void post(const std::function<void()>& task) override;

private:
    static_thread_pool* pool_;
    // Guards the exchange of the strand; taken before the strand's own lock.
    std::mutex strand_mutex_;
    std::shared_ptr<Strand> strand_;
};

}  // namespace detail
}  // namespace skeleton
}  // namespace cpp_binding
}  // namespace com
}  // namespace tov
