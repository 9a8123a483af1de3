// The real-time clock of the serial driver, and waits on it. The line's
// deadlines and waits are about the adapter's real time: on POSIX systems
// they go to the kernel directly, not through the C library's wrappers, so
// that a process whose clock is sped up by a preloaded time-faking library
// (as the tests run the program) still gives the chip the time it needs.
#pragma once

#include <cstdint>

namespace serial {

// Microseconds on a clock that runs at the real pace of the adapter, whatever
// the process's own idea of time.
using Micros = int64_t;

Micros real_time_now();
// Sleeps at least the time asked for.
void real_time_sleep(Micros us);

// POSIX only: waits for events on one descriptor until the deadline: the
// events seen, 0 on timeout, -1 on error (errno set).
int real_time_poll(int fd, short events, Micros deadline);

}  // namespace serial
