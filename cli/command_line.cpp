#include "cli/command_line.hpp"

#include "build_info/build_info.hpp"
#include "files/regular_file.hpp"

#include <cstdio>
#include <limits>
#include <ostream>

namespace flashtally {
namespace cli {

namespace {

bool all_digits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Accumulates decimal digits, refusing anything above `largest` before it can overflow.
bool accumulate(const std::string& digits, std::uint64_t largest, std::uint64_t& value)
{
    value = 0;
    for (const char digit : digits) {
        const auto next = static_cast<std::uint64_t>(digit - '0');
        if (value > (largest - next) / 10) {
            return false;
        }
        value = value * 10 + next;
    }
    return true;
}

}  // namespace

void print_version(std::ostream& out, const std::string& program)
{
    out << program << " (flashtally) " << build_info::version << '\n';
}

void print_usage_error(std::ostream& err, const std::string& program, const std::string& problem)
{
    err << program << ": " << problem << "\nTry '" << program << " --help' for more information.\n";
}

std::uint64_t parse_unsigned(const std::string& option, const std::string& text, std::uint64_t largest)
{
    if (!all_digits(text)) {
        throw Usage_error(option + " needs a whole number >= 0, not '" + text + "'");
    }
    std::uint64_t value = 0;
    if (!accumulate(text, largest, value)) {
        throw Usage_error(option + " needs a number up to " + std::to_string(largest) + ", not '" + text + "'");
    }
    return value;
}

std::int64_t parse_signed(const std::string& option, const std::string& text)
{
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    if (!all_digits(digits)) {
        throw Usage_error(option + " needs a whole number, not '" + text + "'");
    }
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;
    if (!accumulate(digits, negative ? largest + 1 : largest, magnitude)) {
        throw Usage_error(option + " value " + text + " is out of range");
    }
    if (negative) {
        // -(2^63) has no positive counterpart: negate in unsigned arithmetic.
        return static_cast<std::int64_t>(~magnitude + 1);
    }
    return static_cast<std::int64_t>(magnitude);
}

std::string printable(const std::string& text)
{
    std::string shown;
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += character;
        }
    }
    return shown;
}

void require_readable_file(const std::string& option, const std::string& path)
{
    try {
        files::check_configuration_file(path);
    } catch (const std::runtime_error& error) {
        throw Usage_error(option + " " + error.what());
    }
}

}  // namespace cli
}  // namespace flashtally
