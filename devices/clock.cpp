/*
 * Supplies one process-wide clock built on the steady clock, so changes to the wall time don't
 * move it; a sleep of zero or less returns at once.
 */
#include "devices/clock.h"

#include <chrono>
#include <thread>

namespace devices {
namespace {

class SystemClock : public Clock {
public:
    int64_t now_us() override {
        auto since = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    }
    void sleep_us(int64_t us) override {
        if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
};

}  // namespace

Clock &system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace devices
