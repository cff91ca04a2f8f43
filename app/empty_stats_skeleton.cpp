#include "app/empty_stats_skeleton.hpp"

namespace flashtally {
namespace diagnostics {

void Empty_stats_skeleton::offer_services() {}

void Empty_stats_skeleton::stop_offer_services() {}

}  // namespace diagnostics
}  // namespace flashtally
