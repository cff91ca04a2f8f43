#pragma once

#include "platform/log/log_piece.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace ara {
namespace log {
namespace detail {

// The pieces of one message packed into one string, as the stream collects them and every back end reads them:
// for each piece its type index, then a number in host order, or a text as a 32-bit length and its bytes. One
// buffer per message, handed on without another copy.
namespace packed {

static_assert(std::is_same_v<std::variant_alternative_t<0, Log_piece>, std::string> &&
                  std::is_same_v<std::variant_alternative_t<1, Log_piece>, std::int64_t> &&
                  std::is_same_v<std::variant_alternative_t<2, Log_piece>, std::uint8_t> &&
                  std::is_same_v<std::variant_alternative_t<3, Log_piece>, std::uint32_t> &&
                  std::is_same_v<std::variant_alternative_t<4, Log_piece>, std::uint64_t>,
              "the packing follows the piece types' order");

template <typename T>
constexpr char type_index()
{
    if constexpr (std::is_same_v<T, std::int64_t>) {
        return 1;
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return 2;
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return 3;
    } else {
        static_assert(std::is_same_v<T, std::uint64_t>, "a number type of the pieces");
        return 4;
    }
}

template <typename String>
void append_text(String& packed, std::string_view text)
{
    const auto length = static_cast<std::uint32_t>(text.size());
    char head[1 + sizeof(length)] = {0};
    std::memcpy(head + 1, &length, sizeof(length));
    packed.append(head, sizeof(head));
    packed.append(text.data(), text.size());
}

template <typename T, typename String>
void append_number(String& packed, T value)
{
    char piece[1 + sizeof(T)] = {type_index<T>()};
    std::memcpy(piece + 1, &value, sizeof(value));
    packed.append(piece, sizeof(piece));
}

template <typename T>
T read_number(const char*& position)
{
    T value;
    std::memcpy(&value, position, sizeof(value));
    position += sizeof(value);
    return value;
}

// Calls visit with each piece in order: texts as views into the packed string, numbers with their own type.
template <typename Visitor>
void for_each(std::string_view packed, Visitor&& visit)
{
    const char* position = packed.data();
    const char* const end = position + packed.size();
    while (position < end) {
        switch (*position++) {
        case 0: {
            const auto length = read_number<std::uint32_t>(position);
            visit(std::string_view(position, length));
            position += length;
            break;
        }
        case 1: visit(read_number<std::int64_t>(position)); break;
        case 2: visit(read_number<std::uint8_t>(position)); break;
        case 3: visit(read_number<std::uint32_t>(position)); break;
        default: visit(read_number<std::uint64_t>(position)); break;
        }
    }
}

inline std::string pack(const std::vector<Log_piece>& pieces)
{
    std::string packed;
    for (const Log_piece& piece : pieces) {
        std::visit(
            [&packed](const auto& value) {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
                    append_text(packed, value);
                } else {
                    append_number(packed, value);
                }
            },
            piece);
    }
    return packed;
}

inline std::vector<Log_piece> unpack(std::string_view packed)
{
    std::vector<Log_piece> pieces;
    for_each(packed, [&pieces](auto value) {
        if constexpr (std::is_same_v<decltype(value), std::string_view>) {
            pieces.emplace_back(std::string(value));
        } else {
            pieces.emplace_back(value);
        }
    });
    return pieces;
}

}  // namespace packed
}  // namespace detail
}  // namespace log
}  // namespace ara
