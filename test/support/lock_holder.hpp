#pragma once

#include "platform/per/state_directory_lock.hpp"

#include <sys/types.h>

#include <string>

namespace flashtally {
namespace testing {

// Another process holding the lock of a state directory, as a running daemon does: a child that takes the lock
// (optionally behind a read-only mount of the directory, so that it can only lock for reading), reports how it
// holds it and keeps it until the object goes.
class Lock_holder {
public:
    enum class View { kWritable, kReadOnly };

    Lock_holder(const std::string& directory, View view);
    ~Lock_holder();
    Lock_holder(const Lock_holder&) = delete;
    Lock_holder& operator=(const Lock_holder&) = delete;

    // False when the child could not take its view of the directory (no read-only mount); why() says why.
    bool started() const { return started_; }
    // False when the child could not take any lock; why() has the problem or the refusal.
    bool holding() const { return hold_ != ara::per::State_directory_lock::Hold::kNone; }
    ara::per::State_directory_lock::Hold hold() const { return hold_; }
    const std::string& why() const { return why_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_{-1};
    int release_{-1};
    bool started_{false};
    ara::per::State_directory_lock::Hold hold_{ara::per::State_directory_lock::Hold::kNone};
    std::string why_;
};

}  // namespace testing
}  // namespace flashtally
