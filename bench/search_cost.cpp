// What the simulator costs to search a bus of 1, 10 and 100 devices, against
// the bus time a real standard-speed search of it would take. Every device
// has a valid ROM number; a search that does not find them all is an error,
// and the benchmark then fails.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>

#include "devices/config.h"
#include "rom/rom.h"
#include "sim/network.h"

namespace {

bool failed = false;

// Devices of family 28 with random serial numbers (distinct: the index in
// the first byte) and their CRC byte.
std::string bus_of(int devices) {
    std::mt19937 random(static_cast<unsigned>(devices));
    std::string description = "[sim]\nbus_time = false\n[[adapter]]\nport = 3\n";
    for (int i = 0; i < devices; i++) {
        uint8_t rom[8] = {0x28, static_cast<uint8_t>(i)};
        for (int k = 2; k < 7; k++) rom[k] = static_cast<uint8_t>(random() & 0xFF);
        rom[7] = rom::crc8(rom, 7);
        char text[32];
        snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X %02X %02X", rom[0], rom[1], rom[2], rom[3], rom[4],
                 rom[5], rom[6], rom[7]);
        description += "[[adapter.device]]\nrom = \"" + std::string(text) + "\"\nkind = \"plain\"\n";
    }
    return description;
}

void full_search(benchmark::State &state) {
    auto config = devices::parse_network(bus_of(static_cast<int>(state.range(0))), "bench");
    if (!config) {
        state.SkipWithError(config.reason().c_str());
        return;
    }
    devices::ManualClock clock;
    sim::Network network(*config, clock);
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
    if (found != state.range(0) * static_cast<int64_t>(state.iterations())) {
        std::string error = "found " + std::to_string(static_cast<double>(found) / searches) + " devices of " +
                            std::to_string(state.range(0)) + " per search";
        state.SkipWithError(error.c_str());
        failed = true;
        return;
    }
    state.counters["devices_found"] = static_cast<double>(found) / searches;
    state.counters["real_bus_ms"] = static_cast<double>(network.bus_time_us() - bus_before) / searches / 1000.0;
}

}  // namespace

BENCHMARK(full_search)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (failed) std::fprintf(stderr, "bench_search: a search did not find every device\n");
    return failed ? 1 : 0;
}
