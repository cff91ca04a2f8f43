#pragma once

namespace flashtally {
namespace diagnostics {

// Lets the allocator keep two arenas for all threads instead of one per thread that allocates: a read of a thousand
// applications at the default level leaves its freed lines in the arena of every thread that logged them, and with
// an arena per thread that stays resident (about 3 MiB here). MALLOC_ARENA_MAX in the environment still wins.
// Called before any thread starts.
void limit_memory_arenas();

}  // namespace diagnostics
}  // namespace flashtally
