#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How the Read answers of the DID services become UDS data records.
namespace flashtally {
namespace doip {

// Whether the gateway knows the Read answer of the service interface (named by its service-id text).
bool has_record_layout(const std::string& service_id);

// The data record of a Read answer: for DID 0x17F0 the entry count followed by the 32-byte entries, for 0x17F2
// the one byte. Throws std::runtime_error for an answer that does not have the interface's layout.
std::vector<std::uint8_t> data_record(const std::string& service_id, const std::vector<std::uint8_t>& read_answer);

// The UDS response code of the service's UDSServiceFailed answer. Throws for a malformed error payload.
std::uint8_t failure_response_code(const std::string& service_id, const std::vector<std::uint8_t>& error_payload);

}  // namespace doip
}  // namespace flashtally
