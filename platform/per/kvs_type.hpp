#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ara {
namespace per {

// One value of a key-value storage, with its type. The getters throw
// ExceptionLogicError when the value has another type (or, for binary values,
// another size).
class KvsType {
public:
    enum class Type : std::uint8_t {
        kNotSet = 0,
        kBinary = 1,
        kString = 2,
        kSInt64 = 3,
        kUInt64 = 4,
    };

    KvsType() = default;
    // A binary value: a copy of size bytes at data.
    KvsType(const void* data, std::size_t size);
    explicit KvsType(std::string value);
    explicit KvsType(std::int64_t value);
    explicit KvsType(std::uint64_t value);

    Type GetType() const noexcept { return type_; }
    std::size_t GetSize() const noexcept { return bytes_.size(); }

    // Copies the binary value into size bytes at data; the sizes must match.
    void GetBinary(void* data, std::size_t size) const;
    std::string GetString() const;
    std::int64_t GetSInt64() const;
    std::uint64_t GetUInt64() const;

    // The stored bytes: the binary value, the string's characters, or the number little-endian.
    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
    // Rebuilds a value from its type and stored bytes; throws ExceptionLogicError when they do not fit.
    static KvsType from_bytes(Type type, std::vector<std::uint8_t> bytes);

    friend bool operator==(const KvsType& lhs, const KvsType& rhs)
    {
        return lhs.type_ == rhs.type_ && lhs.bytes_ == rhs.bytes_;
    }
    friend bool operator!=(const KvsType& lhs, const KvsType& rhs) { return !(lhs == rhs); }

private:
    void expect(Type type) const;

    Type type_{Type::kNotSet};
    std::vector<std::uint8_t> bytes_;
};

}  // namespace per
}  // namespace ara
