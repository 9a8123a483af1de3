#include "serial/port/real_time.h"

#include <windows.h>

namespace serial {

Micros real_time_now() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER ticks;
    QueryPerformanceCounter(&ticks);
    return ticks.QuadPart / frequency * 1'000'000 + ticks.QuadPart % frequency * 1'000'000 / frequency;
}

// Sleep() counts whole milliseconds and may wake a little early or a tick
// late; the loop makes it at least the time asked for.
void real_time_sleep(Micros us) {
    Micros until = real_time_now() + us;
    for (Micros left = us; left > 0; left = until - real_time_now()) Sleep(static_cast<DWORD>((left + 999) / 1000));
}

}  // namespace serial
