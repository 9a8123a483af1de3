/*
 * Reads the monotonic clock, sleeps and polls by raw system calls. The sleep and the poll work out
 * the time left from the clock again on each pass, so signals and early wakes neither shorten nor
 * stretch the wait.
 */
#include "serial/port/real_time.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace serial {

namespace {

timespec to_timespec(Micros us) {
    // A deadline already passed gives a negative difference, which the kernel refuses as invalid;
    // zero makes ppoll look once and return.
    if (us < 0) us = 0;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(us / 1'000'000);
    ts.tv_nsec = static_cast<long>((us % 1'000'000) * 1000);
    return ts;
}

}  // namespace

Micros real_time_now() {
    timespec ts{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return static_cast<Micros>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void real_time_sleep(Micros us) {
    Micros until = real_time_now() + us;
    for (Micros left = us; left > 0; left = until - real_time_now()) {
        timespec ts = to_timespec(left);
        syscall(SYS_nanosleep, &ts, nullptr);
    }
}

int real_time_poll(int fd, short events, Micros deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        timespec ts = to_timespec(deadline - real_time_now());
        // The kernel's signal set size: 64 signals.
        long ready = syscall(SYS_ppoll, &entry, 1, &ts, nullptr, sizeof(uint64_t));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return static_cast<int>(ready);
        return entry.revents;
    }
}

}  // namespace serial
