// Links the program's layers straight to a simulated network in the test
// process: the driver calls go to the network. Every driver call can be made
// to fail through the CallFaults the test hands over.
#pragma once

#include "sim/network.h"
#include "tests/doubles/call_faults.h"

namespace sim_driver {

// The network the driver calls go to, the clock it runs on (which the
// sim_clock library, when linked, makes the program's clock too), and the
// faults to inject (none when null). A failed call answers as a dead adapter
// would and does not reach the network.
void use(sim::Network *network, devices::ManualClock *clock, CallFaults *faults = nullptr);
devices::ManualClock *clock();

// Points the driver calls at a test's network, clock and faults while it
// lives, and clears all three together when it ends, so that nothing after
// the test reaches what the test has destroyed. Make it after what it points
// at, so that it ends first.
class Installed {
public:
    Installed(sim::Network *network, devices::ManualClock *clock, CallFaults *faults = nullptr) {
        use(network, clock, faults);
    }
    ~Installed() { use(nullptr, nullptr, nullptr); }
    Installed(const Installed &) = delete;
    Installed &operator=(const Installed &) = delete;
};

}  // namespace sim_driver
