/*
 * Sleeps and reads the tick through the POSIX calls nanosleep and clock_gettime.
 */
#include <cerrno>
#include <ctime>

#include "platform/os_time.h"

void os_sleep_ms(uint32_t ms) {
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted sleep goes on with the time still left.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

uint32_t os_tick_ms(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Computed in 64 bits so that only the final cast wraps: 2 s and 5000000 ns give 2005.
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}
