// Drives the decoding primitives with arbitrary bytes. The first part of the input is a program (one opcode and
// its operand per step), the rest the payload the steps decode. Every step either succeeds, keeping the read
// position within the payload, or fails with one of the primitives' own exceptions and texts; anything else aborts.

#include "binding/core/read_buffer.hpp"
#include "binding/core/serialization_primitives.hpp"
#include "binding/core/serialization_properties.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

namespace serialization = tov::com::someip::serialization;

using serialization::Payload_bytes;
using serialization::Payload_reader;

constexpr std::size_t max_depth = 8;

const serialization::Serialization_properties& properties = serialization::payload_serialization_properties;

bool is_known_failure(const std::exception& error)
{
    const std::string text = error.what();
    if (typeid(error) == typeid(std::out_of_range)) {
        return text == "Read beyond the end of the data buffer" ||
               text == "Deserialization calculated invalid end position." ||
               text ==
                   "Violation of [PRS_SOMEIP_00900]: Record length given by sender is too small. This is possibly "
                   "due to a mismatch between the data models of sender and receiver.";
    }
    if (typeid(error) == typeid(std::overflow_error)) {
        return text == "Deserialization detected std::size_t overflow.";
    }
    if (typeid(error) == typeid(std::invalid_argument)) {
        return text == "Invalid value for length field size.";
    }
    return false;
}

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

class Program {
public:
    Program(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool done() const { return next_ >= size_; }
    std::uint8_t next() { return done() ? 0 : data_[next_++]; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_{0};
};

void run_steps(Program& program, Payload_reader& buffer, std::size_t depth, std::size_t steps);

// One step; an operand byte picks sizes and lengths so that both valid and invalid ones occur.
void run_step(Program& program, Payload_reader& buffer, std::size_t depth)
{
    const std::uint8_t opcode = program.next();
    switch (opcode % 9) {
    case 0:
        serialization::read_integer<std::uint8_t>(buffer, properties);
        break;
    case 1:
        serialization::read_integer<std::uint16_t>(buffer, properties);
        break;
    case 2:
        serialization::read_integer<std::uint32_t>(buffer, properties);
        break;
    case 3:
        serialization::read_integer<std::uint64_t>(buffer, properties);
        break;
    case 4: {
        const std::size_t size = program.next() % 6;
        const std::size_t before = buffer.position();
        const std::uint32_t length = serialization::read_length_field(size, buffer, properties);
        require(buffer.position() == before + size);
        require(size == 4 || length <= (1ULL << (8 * size)) - 1);
        break;
    }
    case 5: {
        const std::string text = serialization::read_string(buffer, properties);
        require(text.size() <= buffer.position());
        break;
    }
    case 6:
        buffer.skip(program.next());
        break;
    case 7: {
        // A nested record; its content is decoded by the following steps.
        const std::size_t size = program.next() % 6;
        const std::size_t steps = program.next() % 4;
        const std::size_t start = buffer.position();
        serialization::read_length_delimited(buffer, size, properties, [&](std::size_t end_position) {
            require(end_position <= buffer.size());
            if (depth < max_depth) {
                run_steps(program, buffer, depth + 1, steps);
            }
        });
        require(buffer.position() >= start);
        break;
    }
    default: {
        const std::uint64_t length = opcode & 0x80U ? std::numeric_limits<std::uint64_t>::max() - program.next()
                                                    : static_cast<std::uint64_t>(program.next());
        const std::size_t end_position = serialization::check_end_position(buffer, length);
        require(end_position <= buffer.size());
        break;
    }
    }
}

void run_steps(Program& program, Payload_reader& buffer, std::size_t depth, std::size_t steps)
{
    for (std::size_t step = 0; step < steps && !program.done(); ++step) {
        run_step(program, buffer, depth);
        require(buffer.position() <= buffer.size());
    }
}

// Writing then reading a length field gives the value back, or fails before writing anything.
void check_length_field_round_trip(const std::uint8_t* data, std::size_t size)
{
    if (size < 9) {
        return;
    }
    std::uint64_t value = 0;
    std::memcpy(&value, data + 1, sizeof(value));
    const std::size_t field_size = data[0] % 6;
    Payload_bytes payload;
    try {
        serialization::write_length_field(field_size, value, payload, properties);
    } catch (const std::exception& error) {
        require(payload.empty());
        require((typeid(error) == typeid(std::overflow_error) &&
                 std::string(error.what()) == "Calculated record length does not fit into configured length field") ||
                (typeid(error) == typeid(std::invalid_argument) &&
                 std::string(error.what()) == "Invalid value for length field size."));
        return;
    }
    require(payload.size() == field_size);
    if (field_size == 0) {
        return;
    }
    Payload_reader reader(payload);
    require(serialization::read_length_field(field_size, reader, properties) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_length_field_round_trip(data, size);
    if (size == 0) {
        return 0;
    }
    // The first byte splits the input into program and payload.
    const std::size_t program_size = std::min<std::size_t>(data[0], size - 1);
    Program program(data + 1, program_size);
    Payload_reader buffer(Payload_bytes(data + 1 + program_size, data + size));
    try {
        run_steps(program, buffer, 0, std::numeric_limits<std::size_t>::max());
    } catch (const std::exception& error) {
        require(is_known_failure(error));
    }
    require(buffer.position() <= buffer.size());
    return 0;
}
