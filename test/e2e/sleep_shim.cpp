// Preloaded before libfaketime into the daemon of the fast-clock tests. libfaketime 0.9.10 returns a wrong
// remainder from sleep() after its first call, which the main loop would take for a signal; nanosleep, which
// libfaketime speeds up correctly, reports the remainder only when a signal cut the sleep short.
#include <ctime>

extern "C" unsigned int sleep(unsigned int seconds)
{
    timespec requested{static_cast<std::time_t>(seconds), 0};
    timespec remaining{0, 0};
    if (nanosleep(&requested, &remaining) == 0) {
        return 0;
    }
    return static_cast<unsigned int>(remaining.tv_sec) + (remaining.tv_nsec > 0 ? 1U : 0U);
}
