#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace flashtally {
namespace doip {

// The answer for one DID: its data record, or the negative response code that stands for the failure.
struct Did_answer {
    // 0: positive, data_record holds the record.
    std::uint8_t negative_response_code{0};
    std::vector<std::uint8_t> data_record;
};

// Reads DIDs from the services of the DID table.
class Did_reader_if {
public:
    using Answer_handler = std::function<void(Did_answer)>;

    virtual ~Did_reader_if() = default;

    virtual bool serves(std::uint16_t did) const = 0;

    // Reads a served DID. The handler runs once, on the gateway's I/O thread, unless the reader is destroyed
    // first; a service that cannot be found by the deadline is answered with conditionsNotCorrect.
    virtual void read(std::uint16_t did, std::chrono::steady_clock::time_point deadline, Answer_handler handler) = 0;
};

}  // namespace doip
}  // namespace flashtally
