#include "app/lock_state_directory.hpp"

#include "platform/log/logging.hpp"

namespace flashtally {
namespace diagnostics {

std::unique_ptr<ara::per::State_directory_lock> lock_state_directory()
{
    auto lock = std::make_unique<ara::per::State_directory_lock>(FLASHTALLY_STATE_DIR);
    if (lock->hold() == ara::per::State_directory_lock::Hold::kNone) {
        ara::log::LogWarn() << "State directory" << FLASHTALLY_STATE_DIR << "not locked:" << lock->problem()
                            << "- a second daemon on it would go unnoticed";
    }
    return lock;
}

}  // namespace diagnostics
}  // namespace flashtally
