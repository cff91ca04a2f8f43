#include "platform/com/com_logger.hpp"

#include "platform/log/logging.hpp"

namespace ara {
namespace com {
namespace {

class Ara_log_generic_logger final : public tov::com::log::Generic_logger {
public:
    Ara_log_generic_logger() : logger_(ara::log::CreateLogger("COM", "Communication runtime and binding")) {}

    bool is_enabled(std::uint8_t level) const override
    {
        return logger_.IsLogEnabled(static_cast<ara::log::LogLevel>(level));
    }

    void log(const std::string& text, std::uint8_t level) const override
    {
        if (text.empty()) {
            return;
        }
        const bool known = level >= 1U && level <= 6U;
        const auto effective = known ? static_cast<ara::log::LogLevel>(level) : ara::log::LogLevel::kDebug;
        ara::log::LogStream(effective, logger_) << text;
    }

private:
    ara::log::Logger& logger_;
};

}  // namespace

tov::com::log::Generic_logger& logger()
{
    static Ara_log_generic_logger* instance = new Ara_log_generic_logger();
    return *instance;
}

}  // namespace com
}  // namespace ara
