#pragma once

#include "preflight/file_check_if.hpp"

#include <string>

namespace flashtally {
namespace preflight {

// The state directory of the budget storage: there or creatable, a directory, writable, and whether a process
// holds its lock. Looked at only: nothing is created and nothing locked. None of it stops the daemon except
// another daemon holding the lock, which ends a second one at once; that is reported as a note, since it is
// mostly the daemon already running.
class State_directory_check final : public File_check_if {
public:
    explicit State_directory_check(std::string directory);
    void check(Findings& findings) const override;

private:
    void check_lock(bool writable, Findings& findings) const;

    std::string directory_;
};

}  // namespace preflight
}  // namespace flashtally
