// A driver library whose world keeps a clock of its own (the simulated network
// in virtual time) offers that clock to the program's time layer through one
// C function of this name. The time layer looks for it among the libraries
// loaded when it is first asked the time, and from then on sleeps and ticks on
// the clock it returns, or on the machine's when there is no such function or
// it returns null.
#pragma once

#include <cstdint>

extern "C" {

struct LibraryClock {
    // Moves the library's clock on by ms milliseconds, with everything that
    // happens in its world meanwhile.
    void (*sleep_ms)(uint32_t ms);
    // Milliseconds on the library's clock since it started, wrapping at 2^32.
    uint32_t (*tick_ms)(void);
};

// The library's clock, or null when its world runs on the machine's clock.
// The library answers from the start, its world's description read first if
// need be, and always the same.
const LibraryClock *wiresim_library_clock(void);
typedef const LibraryClock *(*LibraryClockFunction)(void);
}

// The function's exported name.
constexpr char LIBRARY_CLOCK_FUNCTION[] = "wiresim_library_clock";
