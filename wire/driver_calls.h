// The driver library's 21 calls, in one list, naming no library. The
// program's driver interface declares and binds them from it, the driver
// libraries built here export them from it, and the tests' stand-ins (the
// scripted, in-process simulated, heap-free, fuzzing and incomplete ones)
// forward them from it.
#pragma once

#include <cstdint>

// The calling convention of the library's functions: the system's standard
// one on 32-bit Windows, the C one elsewhere.
#ifdef _WIN32
#define DRIVER_CALL __stdcall
#else
#define DRIVER_CALL
#endif

// X(result type, name in the library, name of the driver core's method that
//   answers it, parameter list, argument list) for every call.
// NOLINTBEGIN(bugprone-macro-parentheses): the lists are pasted as they are.
#define DRIVER_CALLS(X)                                                                                           \
    X(int32_t, TMExtendedStartSession, start_session, (int16_t port_num, int16_t port_type, void *options),      \
      (port_num, port_type, options))                                                                            \
    X(int16_t, TMSetup, setup, (int32_t h), (h))                                                                  \
    X(int16_t, TMClose, close, (int32_t h), (h))                                                                  \
    X(int16_t, TMEndSession, end_session, (int32_t h), (h))                                                       \
    X(int16_t, TMReadDefaultPort, read_default_port, (int16_t * port_num, int16_t * port_type),                  \
      (port_num, port_type))                                                                                     \
    X(int16_t, TMTouchReset, touch_reset, (int32_t h), (h))                                                       \
    X(int16_t, TMTouchBit, touch_bit, (int32_t h, int16_t bit), (h, bit))                                         \
    X(int16_t, TMTouchByte, touch_byte, (int32_t h, int16_t byte), (h, byte))                                     \
    X(int16_t, TMOneWireCom, one_wire_com, (int32_t h, int16_t op, int16_t speed), (h, op, speed))                \
    X(int16_t, TMOneWireLevel, one_wire_level, (int32_t h, int16_t op, int16_t level, int16_t prime),            \
      (h, op, level, prime))                                                                                     \
    X(int16_t, TMProgramPulse, program_pulse, (int32_t h), (h))                                                   \
    X(int16_t, TMSearch, search, (int32_t h, void *state, int16_t first, int16_t do_reset, int16_t command),     \
      (h, state, first, do_reset, command))                                                                      \
    X(int16_t, TMRom, rom, (int32_t h, void *state, int16_t *rom), (h, state, rom))                               \
    X(int16_t, TMFamilySearchSetup, family_search_setup, (int32_t h, void *state, int16_t family),               \
      (h, state, family))                                                                                        \
    X(int16_t, TMSkipFamily, skip_family, (int32_t h, void *state), (h, state))                                   \
    X(int16_t, TMAccess, access, (int32_t h, void *state), (h, state))                                            \
    X(int16_t, TMStrongAccess, strong_access, (int32_t h, void *state), (h, state))                               \
    X(int16_t, TMStrongAlarmAccess, strong_alarm_access, (int32_t h, void *state), (h, state))                    \
    X(int16_t, TMOverAccess, over_access, (int32_t h, void *state), (h, state))                                   \
    X(int16_t, TMBlockIO, block_io, (int32_t h, uint8_t *buf, int16_t len), (h, buf, len))                        \
    X(int16_t, TMBlockStream, block_stream, (int32_t h, uint8_t *buf, int16_t len), (h, buf, len))
// NOLINTEND(bugprone-macro-parentheses)
