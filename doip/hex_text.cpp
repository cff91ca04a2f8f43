#include "doip/hex_text.hpp"

#include <cstdio>

namespace flashtally {
namespace doip {

std::string hex16(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04X", static_cast<unsigned>(value));
    return text;
}

std::string hex8(std::uint8_t value)
{
    char text[6];
    std::snprintf(text, sizeof(text), "0x%02X", static_cast<unsigned>(value));
    return text;
}

std::string hex_bytes(const std::vector<std::uint8_t>& bytes, std::size_t max_bytes)
{
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < bytes.size() && i < max_bytes; ++i) {
        std::snprintf(byte, sizeof(byte), "%s%02X", i == 0 ? "" : " ", static_cast<unsigned>(bytes[i]));
        text += byte;
    }
    if (bytes.size() > max_bytes) {
        text += " ...";
    }
    return text;
}

}  // namespace doip
}  // namespace flashtally
