#include "tests/doubles/sim_driver.h"

#include <string>

#include "wire/driver.h"
#include "wire/driver_calls.h"

namespace sim_driver {
namespace {

sim::Network *net = nullptr;
devices::ManualClock *clock_ = nullptr;
CallFaults *faults = nullptr;

bool failing(const char *name) { return faults != nullptr && faults->failing(name); }

}  // namespace

void use(sim::Network *network, devices::ManualClock *clock, CallFaults *call_faults) {
    net = network;
    clock_ = clock;
    faults = call_faults;
}

devices::ManualClock *clock() { return clock_; }

}  // namespace sim_driver

int driver_load(void) { return 1; }

namespace driver {
namespace {

using sim_driver::failing;

// A failed call answers as a dead adapter: no handle, no presence, no byte.
int failed_answer(const std::string &name) {
    bool level_or_byte = name == "TMTouchBit" || name == "TMTouchByte" || name == "TMOneWireCom" || name == "TMOneWireLevel";
    return level_or_byte ? -1 : 0;
}

// Every call goes to the test's network unless it is made to fail. Closing
// still happens when its answer is made to fail: the program ignores these
// answers, and a port that stayed held would only block the network. Random
// failures start once a session is set up, when the program has found its
// adapter.
template <typename Call>
auto answer(const std::string &name, Call call) -> decltype(call()) {
    using Result = decltype(call());
    bool fail = failing(name.c_str());
    bool closes = name == "TMClose" || name == "TMEndSession";
    if (fail && !closes) return static_cast<Result>(failed_answer(name));
    Result result = call();
    if (fail) return 0;
    if (name == "TMSetup" && result == 1 && sim_driver::faults != nullptr) sim_driver::faults->arm_random();
    return result;
}

}  // namespace

// NOLINTBEGIN(bugprone-macro-parentheses): the lists are pasted as they are.
#define FORWARD(result, name, method, params, args) \
    result name params { return answer(#name, [&] { return sim_driver::net->method args; }); }
DRIVER_CALLS(FORWARD)
#undef FORWARD
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace driver
