#include "tests/doubles/sim_driver.h"

#include "wire/driver.h"

namespace sim_driver {
namespace {

wiresim::Network *net = nullptr;
wiresim::ManualClock *clock_ = nullptr;
CallFaults *faults = nullptr;

bool failing(const char *name) { return faults != nullptr && faults->failing(name); }

}  // namespace

void use(wiresim::Network *network, wiresim::ManualClock *clock, CallFaults *call_faults) {
    net = network;
    clock_ = clock;
    faults = call_faults;
}

wiresim::ManualClock *clock() { return clock_; }

}  // namespace sim_driver

int driver_load(void) { return 1; }

namespace driver {

using sim_driver::failing;
using sim_driver::net;

// A failed call answers as a dead adapter: no handle, no presence, no byte.
int32_t TMExtendedStartSession(int16_t port_num, int16_t port_type, void *) {
    return failing("TMExtendedStartSession") ? 0 : net->start_session(port_num, port_type);
}
int16_t TMSetup(int32_t h) {
    int16_t result = failing("TMSetup") ? 0 : net->setup(h);
    if (result == 1 && sim_driver::faults != nullptr) sim_driver::faults->arm_random();
    return result;
}
// Closing still happens when its answer is made to fail: the program ignores
// these answers, and a port that stayed held would only block the network.
int16_t TMClose(int32_t h) {
    int16_t result = net->close(h);
    return failing("TMClose") ? 0 : result;
}
int16_t TMEndSession(int32_t h) {
    int16_t result = net->end_session(h);
    return failing("TMEndSession") ? 0 : result;
}
int16_t TMReadDefaultPort(int16_t *port_num, int16_t *port_type) {
    return failing("TMReadDefaultPort") ? 0 : net->read_default_port(port_num, port_type);
}
int16_t TMTouchReset(int32_t h) { return failing("TMTouchReset") ? 0 : net->touch_reset(h); }
int16_t TMTouchBit(int32_t h, int16_t bit) { return failing("TMTouchBit") ? -1 : net->touch_bit(h, bit); }
int16_t TMTouchByte(int32_t h, int16_t byte) { return failing("TMTouchByte") ? -1 : net->touch_byte(h, byte); }
int16_t TMOneWireCom(int32_t h, int16_t op, int16_t speed) {
    return failing("TMOneWireCom") ? -1 : net->one_wire_com(h, op, speed);
}
int16_t TMOneWireLevel(int32_t h, int16_t op, int16_t level, int16_t prime) {
    return failing("TMOneWireLevel") ? -1 : net->one_wire_level(h, op, level, prime);
}
int16_t TMProgramPulse(int32_t h) { return failing("TMProgramPulse") ? 0 : net->program_pulse(h); }
int16_t TMSearch(int32_t h, void *state, int16_t first, int16_t do_reset, int16_t command) {
    return failing("TMSearch") ? 0 : net->search(h, state, first, do_reset, command);
}
int16_t TMRom(int32_t h, void *state, int16_t *rom) {
    return failing("TMRom") ? 0 : net->rom(h, state, rom);
}
int16_t TMFamilySearchSetup(int32_t h, void *state, int16_t family) {
    return failing("TMFamilySearchSetup") ? 0 : net->family_search_setup(h, state, family);
}
int16_t TMSkipFamily(int32_t h, void *state) { return failing("TMSkipFamily") ? 0 : net->skip_family(h, state); }
int16_t TMAccess(int32_t h, void *state) { return failing("TMAccess") ? 0 : net->access(h, state); }
int16_t TMStrongAccess(int32_t h, void *state) {
    return failing("TMStrongAccess") ? 0 : net->strong_access(h, state);
}
int16_t TMStrongAlarmAccess(int32_t h, void *state) {
    return failing("TMStrongAlarmAccess") ? 0 : net->strong_alarm_access(h, state);
}
int16_t TMOverAccess(int32_t h, void *state) {
    return failing("TMOverAccess") ? 0 : net->over_access(h, state);
}
int16_t TMBlockIO(int32_t h, uint8_t *buf, int16_t len) { return failing("TMBlockIO") ? 0 : net->block_io(h, buf, len); }
int16_t TMBlockStream(int32_t h, uint8_t *buf, int16_t len) {
    return failing("TMBlockStream") ? 0 : net->block_stream(h, buf, len);
}

}  // namespace driver
