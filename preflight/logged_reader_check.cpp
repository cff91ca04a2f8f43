#include "preflight/logged_reader_check.hpp"

#include "platform/log/log_capture.hpp"

#include <exception>
#include <utility>

namespace flashtally {
namespace preflight {

Logged_reader_check::Logged_reader_check(std::string path, std::function<void()> read, Severity failure_severity)
    : path_(std::move(path)), read_(std::move(read)), failure_severity_(failure_severity)
{
}

void Logged_reader_check::check(Findings& findings) const
{
    const ara::log::Log_capture messages;
    std::string failure;
    try {
        read_();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    for (const ara::log::Log_record& record : messages.records()) {
        if (record.level != ara::log::LogLevel::kOff && record.level <= ara::log::LogLevel::kWarn) {
            findings.add(Severity::kWarn, path_, "", record.text());
        }
    }
    if (!failure.empty()) {
        findings.add(failure_severity_, path_, "", failure);
    }
}

}  // namespace preflight
}  // namespace flashtally
