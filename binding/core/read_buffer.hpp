#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tov {
namespace com {

// A read position over bytes that stay in place while it is used; every read is bounds-checked.
class Read_cursor {
public:
    Read_cursor(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

    Read_cursor(const Read_cursor&) = delete;
    Read_cursor& operator=(const Read_cursor&) = delete;

    // Copies count bytes to destination and advances past them.
    void read(void* destination, std::size_t count)
    {
        if (destination == nullptr) {
            throw std::invalid_argument("destination cannot be NULL");
        }
        const std::uint8_t* source = take(count);
        if (count != 0) {
            std::memcpy(destination, source, count);
        }
    }

    // The next count bytes where they are, and advances past them.
    const std::uint8_t* take(std::size_t count)
    {
        check_available(count);
        const std::uint8_t* taken = data_ + position_;
        position_ += count;
        return taken;
    }

    void skip(std::size_t count) { take(count); }

    std::size_t position() const noexcept { return position_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t remaining() const noexcept { return size_ - position_; }

protected:
    ~Read_cursor() = default;

    void point_at(const std::uint8_t* data, std::size_t size) noexcept
    {
        data_ = data;
        size_ = size;
    }

private:
    void check_available(std::size_t count) const
    {
        if (count > remaining()) {
            throw std::out_of_range("Read beyond the end of the data buffer");
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_{0};
};

// A read position over bytes that the caller keeps alive (a received payload, read in place).
class Payload_view final : public Read_cursor {
public:
    explicit Payload_view(const std::vector<std::uint8_t>& bytes) noexcept : Read_cursor(bytes.data(), bytes.size())
    {
    }
    Payload_view(const std::vector<std::uint8_t>&& bytes) = delete;
};

// A read position over its own copy of the bytes of one received payload.
template <typename Container>
class Read_buffer final : public Read_cursor {
public:
    explicit Read_buffer(Container data) : Read_cursor(nullptr, 0), data_(std::move(data))
    {
        point_at(data_.data(), data_.size());
    }

    const Container& data() const noexcept { return data_; }

private:
    Container data_;
};

}  // namespace com
}  // namespace tov
