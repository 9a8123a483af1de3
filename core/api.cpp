// The 21 calls of the driver library, exported under their plain names and
// answered by the library's driver core.
#include <cstdint>

#include "core/api.h"

#ifdef _WIN32
#define DRIVER_EXPORT extern "C" __declspec(dllexport)
#define DRIVER_CALL __stdcall
#else
#define DRIVER_EXPORT extern "C" __attribute__((visibility("default")))
#define DRIVER_CALL
#endif

using onewire::library_core;

namespace {

// No exception leaves the library: a call that cannot be answered (the
// library could not make its tables) answers as a call on a dead adapter.
template <typename Call>
auto guarded(Call call) noexcept -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        return 0;
    }
}

}  // namespace

DRIVER_EXPORT int32_t DRIVER_CALL TMExtendedStartSession(int16_t port_num, int16_t port_type, void * /*options*/) {
    return guarded([&] { return library_core().start_session(port_num, port_type); });
}
DRIVER_EXPORT int16_t DRIVER_CALL TMSetup(int32_t h) { return guarded([&] { return library_core().setup(h); }); }
DRIVER_EXPORT int16_t DRIVER_CALL TMClose(int32_t h) { return guarded([&] { return library_core().close(h); }); }
DRIVER_EXPORT int16_t DRIVER_CALL TMEndSession(int32_t h) { return guarded([&] { return library_core().end_session(h); }); }
DRIVER_EXPORT int16_t DRIVER_CALL TMReadDefaultPort(int16_t *port_num, int16_t *port_type) {
    return guarded([&] { return library_core().read_default_port(port_num, port_type); });
}
DRIVER_EXPORT int16_t DRIVER_CALL TMTouchReset(int32_t h) { return guarded([&] { return library_core().touch_reset(h); }); }
DRIVER_EXPORT int16_t DRIVER_CALL TMTouchBit(int32_t h, int16_t bit) { return guarded([&] { return library_core().touch_bit(h, bit); }); }
DRIVER_EXPORT int16_t DRIVER_CALL TMTouchByte(int32_t h, int16_t byte) { return guarded([&] { return library_core().touch_byte(h, byte); }); }
DRIVER_EXPORT int16_t DRIVER_CALL TMOneWireCom(int32_t h, int16_t op, int16_t speed) {
    return guarded([&] { return library_core().one_wire_com(h, op, speed); });
}
DRIVER_EXPORT int16_t DRIVER_CALL TMOneWireLevel(int32_t h, int16_t op, int16_t level, int16_t prime) {
    return guarded([&] { return library_core().one_wire_level(h, op, level, prime); });
}
DRIVER_EXPORT int16_t DRIVER_CALL TMProgramPulse(int32_t h) { return guarded([&] { return library_core().program_pulse(h); }); }
DRIVER_EXPORT int16_t DRIVER_CALL TMSearch(int32_t h, void *state, int16_t first, int16_t do_reset, int16_t command) {
    return guarded([&] { return library_core().search(h, state, first, do_reset, command); });
}
DRIVER_EXPORT int16_t DRIVER_CALL TMRom(int32_t h, void *state, int16_t *rom) { return guarded([&] { return library_core().rom(h, state, rom); }); }
DRIVER_EXPORT int16_t DRIVER_CALL TMFamilySearchSetup(int32_t h, void *state, int16_t family) {
    return guarded([&] { return library_core().family_search_setup(h, state, family); });
}
DRIVER_EXPORT int16_t DRIVER_CALL TMSkipFamily(int32_t h, void *state) { return guarded([&] { return library_core().skip_family(h, state); }); }
DRIVER_EXPORT int16_t DRIVER_CALL TMAccess(int32_t h, void *state) { return guarded([&] { return library_core().access(h, state); }); }
DRIVER_EXPORT int16_t DRIVER_CALL TMStrongAccess(int32_t h, void *state) {
    return guarded([&] { return library_core().strong_access(h, state); });
}
DRIVER_EXPORT int16_t DRIVER_CALL TMStrongAlarmAccess(int32_t h, void *state) {
    return guarded([&] { return library_core().strong_alarm_access(h, state); });
}
DRIVER_EXPORT int16_t DRIVER_CALL TMOverAccess(int32_t h, void *state) { return guarded([&] { return library_core().over_access(h, state); }); }
DRIVER_EXPORT int16_t DRIVER_CALL TMBlockIO(int32_t h, uint8_t *buf, int16_t len) {
    return guarded([&] { return library_core().block_io(h, buf, len); });
}
DRIVER_EXPORT int16_t DRIVER_CALL TMBlockStream(int32_t h, uint8_t *buf, int16_t len) {
    return guarded([&] { return library_core().block_stream(h, buf, len); });
}
