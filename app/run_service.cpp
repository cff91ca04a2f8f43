#include "app/run_service.hpp"

namespace flashtally {
namespace diagnostics {

void run_service(Stats_service_if& service)
{
    service.init();
    service.run();
    service.shutdown();
}

}  // namespace diagnostics
}  // namespace flashtally
