#include "app/build_service.hpp"
#include "app/init_ara_logging.hpp"
#include "app/run_service.hpp"

#include "platform/com/runtime/component_singleton.hpp"
#include "platform/log/logging.hpp"

#include <exception>
#include <memory>

int main()
{
    flashtally::init_ara_logging();
    try {
        // Declared first, so it outlives the service: the service withdraws its offers when it is destroyed.
        tov::com::runtime::Component_singleton communication_runtime(false, "");
        const std::unique_ptr<flashtally::diagnostics::Stats_service_if> service =
            flashtally::diagnostics::build_service();
        flashtally::diagnostics::run_service(*service);
        ara::log::LogDebug() << "Application finished";
    } catch (const std::exception& exception) {
        // The service and the runtime are gone by now, so this is the last message of the process.
        ara::log::LogError() << "Exception:" << exception.what() << "caught - application will terminate";
        return 1;
    } catch (...) {
        ara::log::LogError() << "Exception: unknown caught - application will terminate";
        return 1;
    }
    return 0;
}
