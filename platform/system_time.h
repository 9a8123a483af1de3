// The time layer's system half, one file per system: the system's own sleep
// and tick, and the clock a loaded driver library offers, if one does.
#pragma once

#include <cstdint>

#include "platform/library_clock.h"

// Sleeps for at least ms milliseconds on the system's clock.
void system_sleep_ms(uint32_t ms);
// The system's millisecond tick.
uint32_t system_tick_ms(void);
// The clock a loaded library offers through LIBRARY_CLOCK_FUNCTION, or null.
const LibraryClock *offered_library_clock(void);
