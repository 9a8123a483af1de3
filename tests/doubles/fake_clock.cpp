#include "tests/doubles/fake_clock.h"

#include "platform/os_time.h"

namespace fake_clock {
namespace {

std::vector<uint32_t> &log() {
    static std::vector<uint32_t> sleeps;
    return sleeps;
}
uint32_t now_ms = 0;
uint64_t total_ms = 0;

}  // namespace

void reset() {
    log().clear();
    total_ms = 0;
}

std::vector<uint32_t> sleeps() { return log(); }

uint64_t slept_ms() { return total_ms; }

}  // namespace fake_clock

void os_sleep_ms(uint32_t ms) {
    fake_clock::log().push_back(ms);
    fake_clock::now_ms += ms;
    fake_clock::total_ms += ms;
}

uint32_t os_tick_ms(void) { return fake_clock::now_ms; }
