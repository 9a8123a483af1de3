// A driver that needs no heap: one adapter with one sensor device that
// answers every command correctly, for counting the program's own heap use.
#include <cstring>

#include "platform/os_time.h"
#include "rom/rom.h"
#include "wire/driver.h"

namespace {

const int16_t SENSOR_ROM[8] = {0xA2, 1, 2, 3, 4, 5, 6, 0x82};
int16_t search_step = 0;

// The scratchpad: status 0, 21.5 degrees, 1013.25 hPa, and its CRC8.
void fill_scratchpad(uint8_t *buf) {
    const uint8_t answer[10] = {0x00, 0xD7, 0x00, 0x00, 0x00, 0xCD, 0x8B, 0x01, 0x00, 0x00};
    memcpy(buf + 1, answer, sizeof answer);
    buf[10] = rom::crc8(buf + 1, 9);
}

// The healthy adapter's answer to every call.
namespace answer {

int32_t TMExtendedStartSession(int16_t, int16_t, void *) { return 0x150; }
int16_t TMSetup(int32_t) { return 1; }
int16_t TMClose(int32_t) { return 1; }
int16_t TMEndSession(int32_t) { return 1; }
int16_t TMReadDefaultPort(int16_t *port_num, int16_t *port_type) {
    *port_num = 1;
    *port_type = 5;
    return 1;
}
int16_t TMTouchReset(int32_t) { return 1; }
int16_t TMTouchBit(int32_t, int16_t bit) { return bit; }
int16_t TMTouchByte(int32_t, int16_t byte) { return byte; }
int16_t TMOneWireCom(int32_t, int16_t, int16_t speed) { return speed; }
int16_t TMOneWireLevel(int32_t, int16_t, int16_t level, int16_t) { return level; }
int16_t TMProgramPulse(int32_t) { return 1; }
// Finds the sensor, then the end of the network, and so on.
int16_t TMSearch(int32_t, void *, int16_t first, int16_t, int16_t) {
    if (first) search_step = 0;
    return search_step++ == 0 ? 1 : 0;
}
int16_t TMRom(int32_t, void *, int16_t *rom) {
    if (rom[0] == 0) memcpy(rom, SENSOR_ROM, sizeof SENSOR_ROM);
    return 1;
}
int16_t TMFamilySearchSetup(int32_t, void *, int16_t) { return 1; }
int16_t TMSkipFamily(int32_t, void *) { return 1; }
int16_t TMAccess(int32_t, void *) { return 1; }
int16_t TMStrongAccess(int32_t, void *) { return 1; }
int16_t TMStrongAlarmAccess(int32_t, void *) { return 1; }
int16_t TMOverAccess(int32_t, void *) { return 1; }
int16_t TMBlockIO(int32_t, uint8_t *buf, int16_t len) { return len; }
int16_t TMBlockStream(int32_t, uint8_t *buf, int16_t len) {
    if (len == 11) fill_scratchpad(buf);
    return len;
}

}  // namespace answer

}  // namespace

int driver_load(void) { return 1; }
void os_sleep_ms(uint32_t) {}
uint32_t os_tick_ms(void) { return 0; }

namespace driver {

#define FORWARD(result, name, method, params, args) \
    result name params { return answer::name args; }
DRIVER_CALLS(FORWARD)
#undef FORWARD

}  // namespace driver
