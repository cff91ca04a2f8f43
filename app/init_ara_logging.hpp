#pragma once

namespace flashtally {

// Initialises the platform logging for the whole process. Lets no exception
// out: without logging the daemon still runs.
void init_ara_logging() noexcept;

}  // namespace flashtally
