// The program's time services on the simulated network's manual clock: the
// program's sleeps move the network's time.
#include "platform/os_time.h"
#include "tests/doubles/sim_driver.h"

void os_sleep_ms(uint32_t ms) {
    if (sim_driver::clock() != nullptr) sim_driver::clock()->advance_ms(ms);
}

uint32_t os_tick_ms(void) {
    return sim_driver::clock() != nullptr ? static_cast<uint32_t>(sim_driver::clock()->now_us() / 1000) : 0;
}
