// Time as the devices see it: the monotonic clock and a sleep, or a manual
// clock that tests move by hand and virtual time jumps on.
#pragma once

#include <cstdint>

namespace devices {

class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since an arbitrary fixed point.
    virtual int64_t now_us() = 0;
    virtual void sleep_us(int64_t us) = 0;
};

// The system's monotonic clock (which a time-faking preload also moves).
Clock &system_clock();

// A clock that only moves when slept on or advanced: the tests' manual clock,
// and the simulated network's virtual time.
class ManualClock : public Clock {
public:
    int64_t now_us() override { return now_; }
    void sleep_us(int64_t us) override { now_ += us; }
    void advance_ms(int64_t ms) { now_ += ms * 1000; }

private:
    int64_t now_ = 0;
};

}  // namespace devices
