#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How the gateway calls the DID services and turns their Read answers into UDS data records.
namespace flashtally {
namespace doip {

struct Record_layout {
    const char* service_id;
    std::uint16_t read_method_id;
    // The request of Read: an empty map of strings.
    std::vector<std::uint8_t> (*read_request)();
    // The data record of a Read answer; throws for an answer without the interface's layout.
    std::vector<std::uint8_t> (*data_record)(const std::vector<std::uint8_t>& read_answer);
    // The response code of the interface's UDSServiceFailed; throws for a malformed error payload.
    std::uint8_t (*failure_response_code)(const std::vector<std::uint8_t>& error_payload);
};

// The layout of the service interface named by its service-id text; nullptr for one the gateway does not know.
const Record_layout* record_layout(const std::string& service_id);

}  // namespace doip
}  // namespace flashtally
