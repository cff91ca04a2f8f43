#include "platform/log/src/console_line.hpp"

#include "platform/log/src/packed_pieces.hpp"

#include <charconv>
#include <chrono>
#include <ctime>
#include <iterator>
#include <type_traits>

namespace ara {
namespace log {
namespace detail {
namespace {

// "2025-03-01 10:15:02.417300": the text of the second is made once per second and thread, as localtime_r and
// strftime cost more than all the rest of a line; the microseconds are written each time.
void append_timestamp(std::pmr::string& line)
{
    struct Second_text {
        std::time_t second{-1};
        char text[32]{};
        std::size_t length{0};
    };
    thread_local Second_text cached;
    const auto now = std::chrono::system_clock::now();
    const std::time_t second = std::chrono::system_clock::to_time_t(now);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    if (second != cached.second || cached.length == 0) {
        std::tm parts{};
        localtime_r(&second, &parts);
        cached.length = std::strftime(cached.text, sizeof(cached.text), "%Y-%m-%d %H:%M:%S", &parts);
        cached.second = second;
    }
    line.append(cached.text, cached.length);
    char fraction[7] = {'.', '0', '0', '0', '0', '0', '0'};
    auto rest = static_cast<unsigned long>(micros);
    for (std::size_t digit = 6; digit > 0; --digit, rest /= 10) {
        fraction[digit] = static_cast<char>('0' + rest % 10);
    }
    line.append(fraction, sizeof(fraction));
}

template <typename T>
void append_number(std::pmr::string& line, T value)
{
    char digits[24];
    // An 8-bit value is a number, not a character.
    const auto written = std::to_chars(std::begin(digits), std::end(digits),
                                       static_cast<std::conditional_t<sizeof(T) == 1, unsigned, T>>(value));
    line.append(digits, static_cast<std::size_t>(written.ptr - digits));
}

// "<time> <app id> <context id> <level> <pieces joined by single spaces>\n"
}  // namespace

void append_console_line(std::pmr::string& line, std::string_view app_id, std::string_view context_id, LogLevel level,
                         std::string_view pieces)
{
    append_timestamp(line);
    line += ' ';
    line += app_id;
    line += ' ';
    line += context_id;
    line += ' ';
    line += level_name(level);
    line += ' ';
    // Joined as Log_record::text() joins them.
    const std::size_t text_start = line.size();
    packed::for_each(pieces, [&line, text_start](auto value) {
        if (line.size() != text_start) {
            line += ' ';
        }
        if constexpr (std::is_same_v<decltype(value), std::string_view>) {
            line += value;
        } else {
            append_number(line, value);
        }
    });
    line += '\n';
}

}  // namespace detail
}  // namespace log
}  // namespace ara
