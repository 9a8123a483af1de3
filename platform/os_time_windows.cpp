/*
 * Wraps the Win32 sleep and tick, and finds a library's clock by looking up one exported name in
 * the loaded modules.
 */
#include <windows.h>
#include <psapi.h>

#include "platform/system_time.h"

namespace {

constexpr DWORD MAX_MODULES = 256;

}  // namespace

void system_sleep_ms(uint32_t ms) { Sleep(ms); }

// Wraps to 0 after about 49.7 days, so compare ticks by unsigned difference.
uint32_t system_tick_ms(void) { return GetTickCount(); }

// Each module of the process is asked for the function.
const LibraryClock *offered_library_clock(void) {
    HMODULE modules[MAX_MODULES];
    DWORD needed = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed)) return nullptr;
    // needed counts the bytes for all modules, even those that did not fit: 300 modules are cut to
    // the 256 stored.
    DWORD count = needed / sizeof(HMODULE) < MAX_MODULES ? needed / sizeof(HMODULE) : MAX_MODULES;
    for (DWORD i = 0; i < count; i++) {
        void *function = reinterpret_cast<void *>(GetProcAddress(modules[i], LIBRARY_CLOCK_FUNCTION));
        // The first module exporting the name decides, even if its function returns null.
        if (function != nullptr) return reinterpret_cast<LibraryClockFunction>(function)();
    }
    return nullptr;
}
