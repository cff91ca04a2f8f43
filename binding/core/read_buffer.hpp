#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tov {
namespace com {

// A read position over the bytes of one received payload; every read is bounds-checked.
template <typename Container>
class Read_buffer {
public:
    explicit Read_buffer(Container data) : data_(std::move(data)) {}

    // Copies count bytes to destination and advances past them.
    void read(void* destination, std::size_t count)
    {
        if (destination == nullptr) {
            throw std::invalid_argument("destination cannot be NULL");
        }
        check_available(count);
        if (count != 0) {
            std::memcpy(destination, data_.data() + position_, count);
        }
        position_ += count;
    }

    void skip(std::size_t count)
    {
        check_available(count);
        position_ += count;
    }

    std::size_t position() const noexcept { return position_; }
    std::size_t size() const noexcept { return data_.size(); }
    std::size_t remaining() const noexcept { return data_.size() - position_; }
    const Container& data() const noexcept { return data_; }

private:
    void check_available(std::size_t count) const
    {
        if (count > remaining()) {
            throw std::out_of_range("Read beyond the end of the data buffer");
        }
    }

    Container data_;
    std::size_t position_{0};
};

}  // namespace com
}  // namespace tov
