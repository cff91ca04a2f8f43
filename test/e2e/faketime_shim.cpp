// Preloaded before libfaketime into every program of the tests that fake the clock: it mends two faults of
// libfaketime 0.9.10 that would otherwise fail those tests at random.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <ctime>

// libfaketime returns a wrong remainder from sleep() after its first call, which the main loop would take for a
// signal; nanosleep, which libfaketime speeds up correctly, reports the remainder only when a signal cut the sleep
// short.
extern "C" unsigned int sleep(unsigned int seconds)
{
    timespec requested{static_cast<std::time_t>(seconds), 0};
    timespec remaining{0, 0};
    if (nanosleep(&requested, &remaining) == 0) {
        return 0;
    }
    return static_cast<unsigned int>(remaining.tv_sec) + (remaining.tv_nsec > 0 ? 1U : 0U);
}

// Asio arms its timer descriptor for a timer that is already due with the absolute time of 1 ns. libfaketime
// moves every absolute time by the faked offset, which makes that one negative: the kernel refuses it (EINVAL),
// and no timer of the process fires again. A time within the clock's first second has passed on every clock,
// faked or not, so it goes to the kernel as it is; every other setting is left to libfaketime.
extern "C" int timerfd_settime(int descriptor, int flags, const itimerspec* new_value, itimerspec* old_value)
{
    using Settime = int (*)(int, int, const itimerspec*, itimerspec*);
    static const auto next_settime = reinterpret_cast<Settime>(dlsym(RTLD_NEXT, "timerfd_settime"));
    const bool long_past = (flags & TFD_TIMER_ABSTIME) != 0 && new_value != nullptr && new_value->it_value.tv_sec == 0;
    if (long_past || next_settime == nullptr) {
        return static_cast<int>(syscall(SYS_timerfd_settime, descriptor, flags, new_value, old_value));
    }
    return next_settime(descriptor, flags, new_value, old_value);
}
