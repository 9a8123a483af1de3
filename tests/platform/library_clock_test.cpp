// The time layer over the simulated network's driver library, loaded as the
// program loads it: on the library's clock in virtual time, on the machine's
// otherwise. The layer looks for a library's clock once per process, so each
// case runs in a child process of its own, which loads the library first.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/os_time.h"
#include "tests/support/build_path.h"

namespace {

const std::string VIRTUAL = "[sim]\ntime = \"virtual\"\n";

uint64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// In a child: the description (none when empty) and the library loaded, then
// the check, whose failure text goes to standard error.
void in_child_with_library(const std::string &description, const std::function<std::string()> &check) {
    std::string path = testing::TempDir() + "library_clock_" + std::to_string(getpid()) + ".toml";
    if (description.empty()) {
        unsetenv("WIRESIM_CONFIG");
    } else {
        std::ofstream(path) << description;
        setenv("WIRESIM_CONFIG", path.c_str(), 1);
    }
    if (dlopen(build_path(SENSORTEST_DRIVER).c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
        std::fprintf(stderr, "cannot load the driver library: %s\n", dlerror());
        _exit(2);
    }
    std::string failure = check();
    std::remove(path.c_str());
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    _exit(failure.empty() ? 0 : 1);
}

#define EXPECT_IN_CHILD(description, check) \
    EXPECT_EXIT(in_child_with_library(description, check), testing::ExitedWithCode(0), "")

TEST(LibraryClock, InVirtualTimeAWaitMovesTheTickByItsLengthFromZeroAndTheTickWrapsAt2To32) {
    // Each wait and the tick after it. The second to last wait takes the
    // tick to its last value before the wrap; none of them takes real time.
    const std::vector<std::pair<uint32_t, uint32_t>> steps = {
        {25, 25}, {300, 325}, {0, 325}, {60000, 60325}, {UINT32_MAX - 60325, UINT32_MAX}, {1, 0}, {60000, 60000},
        {UINT32_MAX, 59999},
    };
    EXPECT_IN_CHILD(VIRTUAL + "bus_time = false\n", [&steps] {
        if (os_tick_ms() != 0) return "the tick starts at " + std::to_string(os_tick_ms()) + ", not 0";
        // The first wrong tick ends the check, before a wait the machine's
        // clock would take weeks over.
        for (auto [wait, tick] : steps) {
            os_sleep_ms(wait);
            if (os_tick_ms() != tick)
                return "after a wait of " + std::to_string(wait) + " ms the tick is " + std::to_string(os_tick_ms()) +
                       ", not " + std::to_string(tick);
        }
        return std::string();
    });
}

TEST(LibraryClock, InRealTimeTheTickIsTheMachinesAndAWaitTakesItsTime) {
    const struct {
        const char *name;
        std::string description;
    } cases[] = {
        {"the default network", ""},
        {"time unsaid", "[sim]\nbus_time = false\n"},
        {"real time", "[sim]\ntime = \"real\"\n"},
        {"a description that cannot be read", VIRTUAL + "colour = 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_IN_CHILD(c.description, [] {
            uint64_t machine = monotonic_ms();
            uint32_t tick = os_tick_ms();
            os_sleep_ms(20);
            uint64_t slept = monotonic_ms() - machine;
            // A busy machine may take a while between the two readings; a
            // tick on another clock would be far off.
            if (static_cast<uint32_t>(tick - static_cast<uint32_t>(machine)) > 60000u)
                return "the tick " + std::to_string(tick) + " is not the machine's " + std::to_string(machine);
            return slept >= 20 ? std::string() : "a wait of 20 ms took " + std::to_string(slept) + " ms";
        });
    }
}

}  // namespace
