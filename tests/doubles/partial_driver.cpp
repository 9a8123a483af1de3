// A driver library that lacks one function (TMBlockStream), to show what the
// program says when its library is incomplete.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int32_t TMExtendedStartSession(int16_t, int16_t, void *) { return 0; }
EXPORT int16_t TMSetup(int32_t) { return 0; }
EXPORT int16_t TMClose(int32_t) { return 0; }
EXPORT int16_t TMEndSession(int32_t) { return 0; }
EXPORT int16_t TMReadDefaultPort(int16_t *, int16_t *) { return 0; }
EXPORT int16_t TMTouchReset(int32_t) { return 0; }
EXPORT int16_t TMTouchBit(int32_t, int16_t) { return 0; }
EXPORT int16_t TMTouchByte(int32_t, int16_t) { return 0; }
EXPORT int16_t TMOneWireCom(int32_t, int16_t, int16_t) { return 0; }
EXPORT int16_t TMOneWireLevel(int32_t, int16_t, int16_t, int16_t) { return 0; }
EXPORT int16_t TMProgramPulse(int32_t) { return 0; }
EXPORT int16_t TMSearch(int32_t, void *, int16_t, int16_t, int16_t) { return 0; }
EXPORT int16_t TMRom(int32_t, void *, int16_t *) { return 0; }
EXPORT int16_t TMFamilySearchSetup(int32_t, void *, int16_t) { return 0; }
EXPORT int16_t TMSkipFamily(int32_t, void *) { return 0; }
EXPORT int16_t TMAccess(int32_t, void *) { return 0; }
EXPORT int16_t TMStrongAccess(int32_t, void *) { return 0; }
EXPORT int16_t TMStrongAlarmAccess(int32_t, void *) { return 0; }
EXPORT int16_t TMOverAccess(int32_t, void *) { return 0; }
EXPORT int16_t TMBlockIO(int32_t, uint8_t *, int16_t) { return 0; }
