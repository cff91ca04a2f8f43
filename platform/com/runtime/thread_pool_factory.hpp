#pragma once

#include "platform/com/static_thread_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tov {
namespace com {
namespace runtime {

// Owns the runtime's method-processing pool.
class Thread_pool_factory {
public:
    explicit Thread_pool_factory(std::size_t num_threads);

    // The pool for the given accessor; every accessor shares the one pool.
    static_thread_pool& get_thread_pool(std::uint32_t accessor);

private:
    std::unique_ptr<static_thread_pool> pool_;
};

}  // namespace runtime
}  // namespace com
}  // namespace tov
