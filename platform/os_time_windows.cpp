/*
 * Passes both calls straight to Win32, whose tick also wraps at 2^32.
 */
#include <windows.h>

#include "platform/os_time.h"

void os_sleep_ms(uint32_t ms) { Sleep(ms); }

uint32_t os_tick_ms(void) { return GetTickCount(); }
