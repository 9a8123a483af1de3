// The simulated network as the driver library: one process-wide network,
// described by the file named in WIRESIM_CONFIG, or the built-in default
// network when that variable is not set. In virtual time the network and the
// program's waits share one clock, which only moves when something waits.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/api.h"
#include "devices/clock.h"
#include "devices/config.h"
#include "platform/library_clock.h"
#include "sim/network.h"

namespace {

bool virtual_time = false;
std::FILE *wait_log = nullptr;  // kept open to the end of the process

devices::ManualClock &virtual_clock() {
    static devices::ManualClock clock;
    return clock;
}

void open_wait_log(const std::string &path) {
    wait_log = std::fopen(path.c_str(), "w");
    if (wait_log == nullptr)
        std::fprintf(stderr, "wiresim: cannot write the wait log %s: %s\n", path.c_str(), std::strerror(errno));
}

std::unique_ptr<sim::Network> make_network() {
    const char *path = std::getenv("WIRESIM_CONFIG");
    outcome::Result<devices::NetworkConfig> read = path != nullptr && *path != '\0'
                                                       ? devices::load_network(path)
                                                       : devices::parse_network(devices::DEFAULT_NETWORK, "default network");
    // A network that cannot be read has no adapters at all.
    devices::NetworkConfig config;
    if (read) config = *read;
    else std::fprintf(stderr, "wiresim: %s; no adapter will answer\n", read.reason().c_str());
    virtual_time = config.virtual_time;
    if (!virtual_time) return std::make_unique<sim::Network>(config);
    if (!config.wait_log.empty()) open_wait_log(config.wait_log);
    return std::make_unique<sim::Network>(config, virtual_clock());
}

uint32_t tick_ms() { return static_cast<uint32_t>(static_cast<uint64_t>(virtual_clock().now_us() / 1000)); }

// Every wait of the program: "<tick when it began> <length>", in milliseconds.
void sleep_ms(uint32_t ms) {
    if (wait_log != nullptr) {
        std::fprintf(wait_log, "%" PRIu32 " %" PRIu32 "\n", tick_ms(), ms);
        std::fflush(wait_log);  // each line out at once, however the process ends
    }
    virtual_clock().sleep_us(static_cast<int64_t>(ms) * 1000);
}

const LibraryClock VIRTUAL_CLOCK = {sleep_ms, tick_ms};

}  // namespace

namespace core {

DriverCore &library_core() {
    static std::unique_ptr<sim::Network> instance = make_network();
    return *instance;
}

}  // namespace core

DRIVER_EXPORT const LibraryClock *wiresim_library_clock(void) {
    // The description decides, so it is read now if no call has read it yet.
    try {
        core::library_core();
    } catch (...) {
        return nullptr;  // no network could be made: the driver calls answer as on a dead adapter
    }
    return virtual_time ? &VIRTUAL_CLOCK : nullptr;
}
