#include "app/service_status.hpp"

namespace flashtally {
namespace diagnostics {

void Service_status::report(const std::string& text) { client.ReportStatus(text); }

}  // namespace diagnostics
}  // namespace flashtally
