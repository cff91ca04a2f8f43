// Preloaded into `flashtally --check-config`: the first socket the process opens ends it with status 99 and a
// line on stderr, so a test sees that the check opened one.
#include <unistd.h>

extern "C" int socket(int /*domain*/, int /*type*/, int /*protocol*/)
{
    static const char text[] = "socket() called during the configuration check\n";
    const ssize_t written = write(STDERR_FILENO, text, sizeof(text) - 1);
    static_cast<void>(written);
    _exit(99);
}
