#pragma once

#include "platform/log/log_level.hpp"
#include "platform/log/log_piece.hpp"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace ara {
namespace log {

// One emitted message as the back ends receive it.
struct Log_record {
    std::string context_id;
    LogLevel level;
    std::vector<Log_piece> pieces;

    // The pieces joined by single spaces, as the console shows them.
    std::string text() const;
};

// Records every message emitted while it exists, in addition to the configured
// back ends. For tests, and for collecting what a configuration check finds;
// several captures may be alive at once.
class Log_capture {
public:
    Log_capture();
    ~Log_capture();
    Log_capture(const Log_capture&) = delete;
    Log_capture& operator=(const Log_capture&) = delete;

    std::vector<Log_record> records() const;
    // Records of one context only ("DATA", the default context's id, ...).
    std::vector<Log_record> records(const std::string& context_id) const;
    void clear();

    void add(const Log_record& record);

private:
    mutable std::mutex mutex_;
    std::vector<Log_record> records_;
};

// The id of the application's default context.
const std::string& default_context_id();

}  // namespace log
}  // namespace ara
