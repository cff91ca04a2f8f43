#include "app/empty_periodic_stats.hpp"

namespace flashtally {
namespace diagnostics {

void Empty_periodic_stats::log_stats() {}

}  // namespace diagnostics
}  // namespace flashtally
