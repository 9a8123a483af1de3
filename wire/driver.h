// The driver interface: the program's only door to the 1-Wire driver library.
// The library is bound at run time by driver_load(); every other call here
// forwards to the library function of the same name. Only the session and
// line modules call these.
#pragma once

#include <cstdint>

// Size of the driver's opaque per-session state area.
constexpr int DRIVER_STATE_SIZE = 5120;

// Binds the driver library and all its functions. Returns TRUE when every
// function was found; otherwise writes a message naming the library and the
// missing piece to standard error and returns FALSE.
int driver_load(void);

namespace driver {

int32_t TMExtendedStartSession(int16_t port_num, int16_t port_type, void *options);
int16_t TMSetup(int32_t h);
int16_t TMClose(int32_t h);
int16_t TMEndSession(int32_t h);
int16_t TMReadDefaultPort(int16_t *port_num, int16_t *port_type);
int16_t TMTouchReset(int32_t h);
int16_t TMTouchBit(int32_t h, int16_t bit);
int16_t TMTouchByte(int32_t h, int16_t byte);
int16_t TMOneWireCom(int32_t h, int16_t op, int16_t speed);
int16_t TMOneWireLevel(int32_t h, int16_t op, int16_t level, int16_t prime);
int16_t TMProgramPulse(int32_t h);
int16_t TMSearch(int32_t h, void *state, int16_t first, int16_t do_reset, int16_t command);
int16_t TMRom(int32_t h, void *state, int16_t *rom);
int16_t TMFamilySearchSetup(int32_t h, void *state, int16_t family);
int16_t TMSkipFamily(int32_t h, void *state);
int16_t TMAccess(int32_t h, void *state);
int16_t TMStrongAccess(int32_t h, void *state);
int16_t TMStrongAlarmAccess(int32_t h, void *state);
int16_t TMOverAccess(int32_t h, void *state);
int16_t TMBlockIO(int32_t h, uint8_t *buf, int16_t len);
int16_t TMBlockStream(int32_t h, uint8_t *buf, int16_t len);

}  // namespace driver
