#pragma once

#include "preflight/findings.hpp"

namespace flashtally {
namespace preflight {

// One file or folder of the daemon's configuration, checked the way the program that reads it would read it. A
// check adds what it finds and never changes anything: it writes no file, opens no socket, takes no lock.
//
// A new configuration file gets a check of its own (an implementation of this interface next to the others) and
// one line in standard_checks().
class File_check_if {
public:
    virtual ~File_check_if() = default;
    virtual void check(Findings& findings) const = 0;
};

}  // namespace preflight
}  // namespace flashtally
