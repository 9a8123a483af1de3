// What the simulator costs to search a bus of 1, 10 and 100 devices, against
// the bus time a real standard-speed search of it would take.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>

#include "devices/config.h"
#include "sim/network.h"

namespace {

std::string bus_of(int devices) {
    std::mt19937 random(static_cast<unsigned>(devices));
    std::string description = "[sim]\nbus_time = false\n[[adapter]]\nport = 3\n";
    for (int i = 0; i < devices; i++) {
        char rom[32];
        snprintf(rom, sizeof rom, "28 %02X %02X %02X %02X %02X %02X 00", static_cast<unsigned>(random() & 0xFF),
                 static_cast<unsigned>(random() & 0xFF), static_cast<unsigned>(random() & 0xFF),
                 static_cast<unsigned>(random() & 0xFF), static_cast<unsigned>(random() & 0xFF),
                 static_cast<unsigned>(random() & 0xFF));
        description += "[[adapter.device]]\nrom = \"" + std::string(rom) + "\"\nkind = \"plain\"\n";
    }
    return description;
}

void full_search(benchmark::State &state) {
    wiresim::NetworkConfig config;
    std::string error;
    if (!wiresim::parse_network(bus_of(static_cast<int>(state.range(0))), "bench", config, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    wiresim::ManualClock clock;
    wiresim::Network network(config, clock);
    int32_t handle = network.start_session(3, 5);
    network.setup(handle);
    std::array<uint8_t, 5120> area{};
    int64_t found = 0;
    int64_t bus_before = network.bus_time_us();
    for (auto _ : state) {
        int16_t first = 1;
        while (network.search(handle, area.data(), first, 1, 0xF0) == 1) {
            first = 0;
            ++found;
        }
    }
    double searches = static_cast<double>(state.iterations());
    state.counters["devices_found"] = static_cast<double>(found) / searches;
    state.counters["real_bus_ms"] = static_cast<double>(network.bus_time_us() - bus_before) / searches / 1000.0;
}

}  // namespace

BENCHMARK(full_search)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
