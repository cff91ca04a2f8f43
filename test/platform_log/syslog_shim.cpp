// Preloaded: every syslog(3) call of the process is appended to the file SYSLOG_SHIM_FILE as "<priority>text",
// in place of the system's log, so that a test sees what went there and with which priority.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

void record(int priority, const char* format, va_list arguments)
{
    const char* path = std::getenv("SYSLOG_SHIM_FILE");
    std::FILE* file = path != nullptr ? std::fopen(path, "a") : nullptr;
    if (file == nullptr) {
        return;
    }
    std::fprintf(file, "<%d>", priority & 0x07);
    std::vfprintf(file, format, arguments);
    std::fputc('\n', file);
    std::fclose(file);
}

}  // namespace

extern "C" {

void openlog(const char* /*ident*/, int /*option*/, int /*facility*/) {}

void vsyslog(int priority, const char* format, va_list arguments) { record(priority, format, arguments); }

void syslog(int priority, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    record(priority, format, arguments);
    va_end(arguments);
}

void __vsyslog_chk(int priority, int /*flag*/, const char* format, va_list arguments)
{
    record(priority, format, arguments);
}

void __syslog_chk(int priority, int /*flag*/, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    record(priority, format, arguments);
    va_end(arguments);
}
}
