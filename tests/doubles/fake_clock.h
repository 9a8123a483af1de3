// A clock linked into unit tests in place of the system's sleep and tick:
// sleeping only moves the tick and is logged.
#pragma once

#include <cstdint>
#include <vector>

namespace fake_clock {

void reset();
// The sleeps asked for since the last reset, in milliseconds.
std::vector<uint32_t> sleeps();
// Sleeps asked for: total milliseconds.
uint64_t slept_ms();

}  // namespace fake_clock
