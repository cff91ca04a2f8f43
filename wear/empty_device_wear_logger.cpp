#include "wear/empty_device_wear_logger.hpp"

namespace flashtally {
namespace diagnostics {

void Empty_device_wear_logger::log_device_wear() {}

}  // namespace diagnostics
}  // namespace flashtally
