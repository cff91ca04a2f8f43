#include "app/memory_arenas.hpp"

#include <malloc.h>

#include <cstdlib>

namespace flashtally {
namespace diagnostics {

void limit_memory_arenas()
{
    constexpr int arenas = 2;
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) {
        ::mallopt(M_ARENA_MAX, arenas);
    }
}

}  // namespace diagnostics
}  // namespace flashtally
