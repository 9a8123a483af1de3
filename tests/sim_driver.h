// Links the program's layers straight to a simulated network in the test
// process: the driver calls go to the network. Every driver call can be made
// to fail.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sim/network.h"

namespace sim_driver {

// The network the driver calls go to, and the clock it runs on (which
// sim_clock.cpp, when linked, makes the program's clock too).
void use(wiresim::Network *network, wiresim::ManualClock *clock);
wiresim::ManualClock *clock();

// Makes call number n (1-based, counted from now) fail, once or, with
// persistent, from then on: it answers as a dead adapter would and does not
// reach the network.
void fail_call(long n, bool persistent = false);
void stop_failing();
// Makes every call fail with the given probability (seeded), from the first
// session that is set up on: the program finds its adapter first.
void fail_randomly(double probability, uint64_t seed);
// Calls that were made to fail, by function name.
const std::map<std::string, long> &failures();
long failures_fired();

}  // namespace sim_driver
