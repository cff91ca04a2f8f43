#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>

namespace flashtally {
namespace cli {

// A command line the program cannot act on. Every program reports it the same way
// (print_usage_error) and exits with exit_usage.
class Usage_error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

constexpr int exit_usage = 1;

// "<program> (flashtally) <version>"
void print_version(std::ostream& out, const std::string& program);

// One line naming the problem, then where to read more:
//   <program>: <problem>
//   Try '<program> --help' for more information.
void print_usage_error(std::ostream& err, const std::string& program, const std::string& problem);

// Whole-string decimal numbers: no sign on unsigned values, no blanks, no trailing text.
// Anything else, or a value above `largest`, throws Usage_error naming the option.
std::uint64_t parse_unsigned(const std::string& option, const std::string& text, std::uint64_t largest);

// The same for a signed 64-bit value with an optional leading '-'.
std::int64_t parse_signed(const std::string& option, const std::string& text);

// Names that come from other programs, safe for a terminal: control characters and backslashes as \xNN.
std::string printable(const std::string& text);

// A file named on the command line must be there: a missing or unreadable one, or one that is no regular file or
// too large to read (a FIFO, /dev/zero), throws Usage_error "<option> <path>: <reason>" instead of the program
// going on with defaults.
void require_readable_file(const std::string& option, const std::string& path);

}  // namespace cli
}  // namespace flashtally
