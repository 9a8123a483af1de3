// The operating system's sleep and millisecond tick, as the program needs
// them. Windows provides them directly; other systems get a small layer.
// When the loaded driver library offers a clock of its own (the simulated
// network in virtual time, see library_clock.h), both are that clock's.
#pragma once

#include <cstdint>

// Sleeps for at least ms milliseconds, resuming after signals.
void os_sleep_ms(uint32_t ms);
// Milliseconds since an arbitrary fixed point (system start), wrapping at 2^32.
uint32_t os_tick_ms(void);
