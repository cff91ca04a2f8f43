#include "platform/per/kvs_type.hpp"

#include "platform/per/exceptions.hpp"

#include <cstring>
#include <utility>

namespace ara {
namespace per {

namespace {

const char* type_name(KvsType::Type type)
{
    switch (type) {
    case KvsType::Type::kNotSet:
        return "not set";
    case KvsType::Type::kBinary:
        return "binary";
    case KvsType::Type::kString:
        return "string";
    case KvsType::Type::kSInt64:
        return "signed 64-bit";
    case KvsType::Type::kUInt64:
        return "unsigned 64-bit";
    }
    return "unknown";
}

std::vector<std::uint8_t> little_endian(std::uint64_t value)
{
    std::vector<std::uint8_t> bytes(8);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        bytes[index] = static_cast<std::uint8_t>(value >> (8 * index));
    }
    return bytes;
}

std::uint64_t from_little_endian(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        value |= static_cast<std::uint64_t>(bytes[index]) << (8 * index);
    }
    return value;
}

}  // namespace

KvsType::KvsType(const void* data, std::size_t size) : type_(Type::kBinary), bytes_(size)
{
    if (size != 0) {
        if (data == nullptr) {
            throw ExceptionLogicError("Binary value of " + std::to_string(size) + " bytes without data");
        }
        std::memcpy(bytes_.data(), data, size);
    }
}

KvsType::KvsType(std::string value) : type_(Type::kString), bytes_(value.begin(), value.end()) {}

KvsType::KvsType(std::int64_t value) : type_(Type::kSInt64), bytes_(little_endian(static_cast<std::uint64_t>(value)))
{
}

KvsType::KvsType(std::uint64_t value) : type_(Type::kUInt64), bytes_(little_endian(value)) {}

void KvsType::expect(Type type) const
{
    if (type_ != type) {
        throw ExceptionLogicError(std::string("Value is ") + type_name(type_) + ", not " + type_name(type));
    }
}

void KvsType::GetBinary(void* data, std::size_t size) const
{
    expect(Type::kBinary);
    if (size != bytes_.size()) {
        throw ExceptionLogicError("Binary value has " + std::to_string(bytes_.size()) + " bytes, not " +
                                  std::to_string(size));
    }
    if (size != 0) {
        if (data == nullptr) {
            throw ExceptionLogicError("No buffer for the binary value");
        }
        std::memcpy(data, bytes_.data(), size);
    }
}

std::string KvsType::GetString() const
{
    expect(Type::kString);
    return std::string(bytes_.begin(), bytes_.end());
}

std::int64_t KvsType::GetSInt64() const
{
    expect(Type::kSInt64);
    return static_cast<std::int64_t>(from_little_endian(bytes_));
}

std::uint64_t KvsType::GetUInt64() const
{
    expect(Type::kUInt64);
    return from_little_endian(bytes_);
}

KvsType KvsType::from_bytes(Type type, std::vector<std::uint8_t> bytes)
{
    switch (type) {
    case Type::kBinary:
    case Type::kString:
        break;
    case Type::kSInt64:
    case Type::kUInt64:
        if (bytes.size() != 8) {
            throw ExceptionLogicError(std::string(type_name(type)) + " value of " + std::to_string(bytes.size()) +
                                      " bytes");
        }
        break;
    case Type::kNotSet:
    default:
        throw ExceptionLogicError("Unknown value type " + std::to_string(static_cast<unsigned>(type)));
    }
    KvsType value;
    value.type_ = type;
    value.bytes_ = std::move(bytes);
    return value;
}

}  // namespace per
}  // namespace ara
