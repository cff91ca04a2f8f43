#include "platform/com/src/runtime_logger.hpp"

namespace tov {
namespace com {
namespace someip {

ara::log::Logger& runtime_logger()
{
    static ara::log::Logger& logger = ara::log::CreateLogger("SOIP", "SOME/IP runtime");
    return logger;
}

}  // namespace someip
}  // namespace com
}  // namespace tov
