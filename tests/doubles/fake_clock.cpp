/*
 * Sends the program's sleeps and ticks to the Clock in place, so a sleep returns at once and
 * merely moves that clock's tick.
 */
#include "tests/doubles/fake_clock.h"

#include <cstdio>
#include <cstdlib>

#include "platform/os_time.h"

namespace fake {
namespace {

Clock *in_place = nullptr;

}  // namespace

Clock::Clock() : previous_(in_place) { in_place = this; }

Clock::~Clock() { in_place = previous_; }

Clock &Clock::installed() {
    if (in_place == nullptr) {
        std::fprintf(stderr, "fake clock: a sleep or tick with no fake::Clock in place\n");
        std::abort();
    }
    return *in_place;
}

void Clock::sleep_ms(uint32_t ms) {
    sleeps_.push_back(ms);
    // The tick wraps to 0 past 4294967295, while the 64-bit slept_ms_ keeps the full sum.
    now_ms_ += ms;
    slept_ms_ += ms;
}

}  // namespace fake

void os_sleep_ms(uint32_t ms) { fake::Clock::installed().sleep_ms(ms); }

uint32_t os_tick_ms(void) { return fake::Clock::installed().tick_ms(); }
