#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ara {
namespace log {

// One operator<< of a message, kept with its type so that every back end can
// render it in its own way (DLT sends each piece as a typed argument).
using Log_piece = std::variant<std::string, std::int64_t, std::uint8_t, std::uint32_t, std::uint64_t>;

// The piece as text: strings as they are, numbers in decimal.
std::string to_text(const Log_piece& piece);
// The same, appended to text.
void append_text(std::string& text, const Log_piece& piece);

}  // namespace log
}  // namespace ara
