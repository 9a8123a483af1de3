#include "tests/doubles/fuzz_driver.h"

#include <algorithm>

#include "platform/os_time.h"
#include "rom/rom.h"
#include "wire/driver.h"

namespace fuzz_driver {
namespace {

const uint8_t *input = nullptr;
size_t left = 0;
Counts counted;
std::vector<std::vector<uint8_t>> answers;

uint8_t crc8_of(const uint8_t *bytes, size_t count) { return rom::crc8(bytes, count); }

}  // namespace

void start(const uint8_t *data, size_t size) {
    input = data;
    left = size;
    counted = Counts{};
    answers.clear();
}

uint8_t next_byte() {
    if (left == 0) return 0;
    --left;
    return *input++;
}

bool exhausted() { return left == 0; }

const Counts &counts() { return counted; }

const std::vector<std::vector<uint8_t>> &valid_answers() { return answers; }

}  // namespace fuzz_driver

namespace {

using fuzz_driver::next_byte;

// A control byte, then the bytes read: control bit 0 cuts the exchange
// short; bit 1 replaces the last byte with the right CRC8, so that valid
// answers are easy to reach.
int16_t block(uint8_t *buf, int16_t len) {
    fuzz_driver::counted.blocks++;
    if (fuzz_driver::exhausted() || len <= 0) return 0;
    uint8_t control = next_byte();
    for (int16_t i = 1; i < len; i++) buf[i] = next_byte();
    if ((control & 2) && len > 1) buf[len - 1] = fuzz_driver::crc8_of(buf + 1, static_cast<size_t>(len - 2));
    if (control & 1) return static_cast<int16_t>(len / 2);
    bool some_bit_set = std::any_of(buf + 1, buf + len, [](uint8_t byte) { return byte != 0; });
    if (len == 11 && fuzz_driver::crc8_of(buf + 1, 10) == 0 && some_bit_set)
        fuzz_driver::answers.emplace_back(buf + 1, buf + 11);
    return len;
}

// The answers to the calls, most of them from the input.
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
int16_t TMTouchReset(int32_t) { return static_cast<int16_t>(next_byte() % 4); }
int16_t TMTouchBit(int32_t, int16_t) { return next_byte() & 1; }
// One control byte: below 0xC0 the byte is echoed (or, for a read, the next
// input byte comes back); otherwise the line answers with the control byte.
int16_t TMTouchByte(int32_t, int16_t byte) {
    fuzz_driver::counted.touches++;
    if (fuzz_driver::exhausted()) return -1;
    uint8_t control = next_byte();
    if (control >= 0xC0) return control;
    return byte == 0xFF ? next_byte() : byte;
}
int16_t TMOneWireCom(int32_t, int16_t, int16_t speed) { return speed; }
int16_t TMOneWireLevel(int32_t, int16_t, int16_t level, int16_t) { return level; }
int16_t TMProgramPulse(int32_t) {
    fuzz_driver::counted.pulses++;
    return next_byte() & 1;
}
int16_t TMSearch(int32_t, void *, int16_t, int16_t, int16_t) { return next_byte() & 1; }
int16_t TMRom(int32_t, void *, int16_t *) { return 1; }
int16_t TMFamilySearchSetup(int32_t, void *, int16_t) { return 1; }
int16_t TMSkipFamily(int32_t, void *) { return 1; }
int16_t TMAccess(int32_t, void *) {
    fuzz_driver::counted.access++;
    return fuzz_driver::exhausted() ? 0 : static_cast<int16_t>(next_byte() % 3 != 0);
}
int16_t TMStrongAccess(int32_t h, void *state) { return TMAccess(h, state); }
int16_t TMStrongAlarmAccess(int32_t h, void *state) { return TMAccess(h, state); }
int16_t TMOverAccess(int32_t h, void *state) { return TMAccess(h, state); }

int16_t TMBlockIO(int32_t, uint8_t *buf, int16_t len) { return block(buf, len); }
int16_t TMBlockStream(int32_t, uint8_t *buf, int16_t len) { return block(buf, len); }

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
