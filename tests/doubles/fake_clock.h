// A clock linked into unit tests in place of the system's sleep and tick:
// sleeping only moves the tick and is logged.
#pragma once

#include <cstdint>
#include <vector>

namespace fake {

// The test owns the clock: while one exists the program's sleeps and ticks
// go to it, starting at tick 0 with no sleeps. As with fake::Driver, a test
// may make another for a while; the one before it counts again once that
// one is gone. A sleep or tick with none in place aborts the test.
class Clock {
public:
    Clock();
    ~Clock();
    Clock(const Clock &) = delete;
    Clock &operator=(const Clock &) = delete;

    // The sleeps asked for, in milliseconds, in order.
    const std::vector<uint32_t> &sleeps() const { return sleeps_; }
    // All of them together.
    uint64_t slept_ms() const { return slept_ms_; }

    // The clock in place, which the program's time services ask.
    static Clock &installed();
    void sleep_ms(uint32_t ms);
    uint32_t tick_ms() const { return now_ms_; }

private:
    Clock *previous_;
    std::vector<uint32_t> sleeps_;
    uint64_t slept_ms_ = 0;
    uint32_t now_ms_ = 0;
};

}  // namespace fake
