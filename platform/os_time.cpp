// The program's sleep and tick: a loaded driver library's clock when it
// offers one (the simulated network in virtual time), else the system's.
#include "platform/os_time.h"

#include "platform/system_time.h"

namespace {

// Looked for once, at the first question: the program binds its driver
// library before it first waits or asks the time.
const LibraryClock *library_clock(void) {
    static const LibraryClock *const clock = offered_library_clock();
    return clock;
}

}  // namespace

void os_sleep_ms(uint32_t ms) {
    const LibraryClock *clock = library_clock();
    if (clock != nullptr)
        clock->sleep_ms(ms);
    else
        system_sleep_ms(ms);
}

uint32_t os_tick_ms(void) {
    const LibraryClock *clock = library_clock();
    return clock != nullptr ? clock->tick_ms() : system_tick_ms();
}
