#include <windows.h>
#include <psapi.h>

#include "platform/library_clock.h"
#include "platform/os_time.h"

namespace {

constexpr DWORD MAX_MODULES = 256;

// The clock offered by a loaded library, or null.
const LibraryClock *offered_clock(void) {
    HMODULE modules[MAX_MODULES];
    DWORD needed = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed)) return nullptr;
    DWORD count = needed / sizeof(HMODULE) < MAX_MODULES ? needed / sizeof(HMODULE) : MAX_MODULES;
    for (DWORD i = 0; i < count; i++) {
        void *function = reinterpret_cast<void *>(GetProcAddress(modules[i], LIBRARY_CLOCK_FUNCTION));
        if (function != nullptr) return reinterpret_cast<LibraryClockFunction>(function)();
    }
    return nullptr;
}

// Looked for once, at the first question: the program loads its driver
// library before it first waits or asks the time.
const LibraryClock *library_clock(void) {
    static const LibraryClock *const clock = offered_clock();
    return clock;
}

}  // namespace

void os_sleep_ms(uint32_t ms) {
    const LibraryClock *clock = library_clock();
    if (clock != nullptr)
        clock->sleep_ms(ms);
    else
        Sleep(ms);
}

uint32_t os_tick_ms(void) {
    const LibraryClock *clock = library_clock();
    return clock != nullptr ? clock->tick_ms() : GetTickCount();
}
