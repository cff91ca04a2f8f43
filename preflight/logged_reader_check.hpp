#pragma once

#include "preflight/file_check_if.hpp"

#include <functional>
#include <string>

namespace flashtally {
namespace preflight {

// A file whose program says what it makes of it only in its log: every Warn or Error message the reading writes
// becomes a finding of the file, as a warning; an exception that ends the reading becomes one of the given
// severity. For a file without a check of its own.
class Logged_reader_check final : public File_check_if {
public:
    Logged_reader_check(std::string path, std::function<void()> read, Severity failure_severity);
    void check(Findings& findings) const override;

private:
    std::string path_;
    std::function<void()> read_;
    Severity failure_severity_;
};

}  // namespace preflight
}  // namespace flashtally
