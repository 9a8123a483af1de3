// How much time one one-shot report takes beyond what the protocol itself
// needs: the conversion and calibration waits plus the bus time the
// simulated network models, all on the real clock, in one run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/report.h"
#include "devices/config.h"
#include "sim/network.h"
#include "tests/doubles/sim_driver.h"
#include "wire/session.h"

int main() {
    const char *description =
        "[[adapter]]\nport = 3\n[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\n";
    auto config = devices::parse_network(description, "bench");
    if (!config) {
        fprintf(stderr, "%s\n", config.reason().c_str());
        return 1;
    }
    sim::Network network(*config);  // the system clock, bus time modelled and slept
    sim_driver::use(&network, nullptr);
    const uint8_t sensor[8] = {0xA2, 1, 2, 3, 4, 5, 6, 0x82};
    int portnum = session_open_string("{3,5}");
    if (portnum < 0) return 1;

    FILE *console = fdopen(dup(fileno(stdout)), "w");
    if (freopen("/dev/null", "w", stdout) == nullptr) return 1;
    const int waits_ms = 25 + 3 * 100;  // conversion wait, then one load wait per calibration page
    int64_t bus_before = network.bus_time_us();
    auto start = std::chrono::steady_clock::now();
    report_single(portnum, sensor, 0x00, 25);
    auto wall_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    int64_t bus_us = network.bus_time_us() - bus_before;
    session_close(portnum);

    double protocol_us = waits_ms * 1000.0 + static_cast<double>(bus_us);
    fprintf(console, "one-shot report: %.2f ms wall time; the protocol needs %.2f ms (%d ms of waits + %.2f ms of bus time)\n",
            wall_us / 1000.0, protocol_us / 1000.0, waits_ms, bus_us / 1000.0);
    fprintf(console, "overhead: %+.2f%% (goal: within 1%%)\n", (wall_us / protocol_us - 1.0) * 100.0);
    return 0;
}
