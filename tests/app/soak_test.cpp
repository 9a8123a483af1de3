// The real main loop against the simulated network for over 100,000 passes,
// logging runs included, with faults at every kind of driver call and in the
// devices, on a manual clock. The program must never stop by itself, print
// only its own line forms, number every logging run's samples in order, and
// keep its memory flat.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/main_loop.h"
#include "tests/app/isolated.h"
#include "tests/app/line_forms.h"
#include "tests/doubles/sim_driver.h"

namespace {

constexpr long OPENINGS = 110'000;

const std::string NETWORK = R"(
[sim]
bus_time = false
exit_after_openings = 110000

[[adapter]]
port = 3
unplug_after = 50000
unplug_for = 25

[[adapter.device]]
rom = "A2 01 02 03 04 05 06 82"
present_until = 4
pressure_swing = 300
pressure_noise = 5
temperature_noise = 2
faults = { crc_wrong = 0.01, select_fails = 0.01, echo_altered = 0.005, block_short = 0.005, all_zero = 0.005 }

[[adapter.device]]
rom = "A2 11 00 00 00 00 00 6E"
present_from = 70000
present_until = 70001
faults = { crc_wrong = 0.02, select_fails = 0.02 }

[[adapter.device]]
rom = "28 11 22 33 44 55 66 56"
faults = { select_fails = 0.02 }

[[adapter.device]]
rom = "10 AA 00 00 00 00 00 68"
)";

const devices::Rom DEVICES[] = {{0xA2, 1, 2, 3, 4, 5, 6, 0x82},
                                {0xA2, 0x11, 0, 0, 0, 0, 0, 0x6E},
                                {0x28, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x56},
                                {0x10, 0xAA, 0, 0, 0, 0, 0, 0x68}};

sim::Network *network = nullptr;
CallFaults faults;

// Reported when the simulated network ends the child: the faults injected.
void report_faults() {
    std::ostringstream report;
    for (const auto &entry : faults.fired()) report << entry.first << " " << entry.second << "\n";
    long select = 0, echo = 0, block = 0, crc = 0, zeros = 0;
    for (const devices::Rom &rom : DEVICES) {
        devices::Device *device = network->find_device(rom);
        select += device->select_fault.fired();
        echo += device->echo_fault.fired();
        block += device->block_fault.fired();
        if (devices::SensorDevice *sensor = network->find_sensor(rom)) {
            crc += sensor->crc_faults();
            zeros += sensor->all_zero_faults();
        }
    }
    report << "device:selection ignored " << select << "\ndevice:echo altered " << echo << "\ndevice:block cut short "
           << block << "\ndevice:wrong CRC " << crc << "\ndevice:line held low " << zeros << "\nopenings "
           << network->openings() << "\n";
    isolated_report(report.str());
}

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    return -1;
}

struct Checks {
    long lines = 0;
    long passes = 0;
    long bad_lines = 0;
    long log_lines = 0;
    long full_runs = 0;    // logging runs that reached sample 1999
    long order_errors = 0;
    long last_sample = -1;
    long implausible = 0;  // sample lines far from the network's 1013 hPa, as an all-zero answer would give
    std::string first_bad;

    void take(const std::string &line) {
        ++lines;
        if (!is_program_line(line)) {
            if (bad_lines++ == 0) first_bad = line;
            return;
        }
        if (line.compare(0, 12, "ow found on ") == 0) {
            ++passes;
            last_sample = -1;  // a logging run never spans passes
            return;
        }
        size_t hpa = line.find(" hPa, ");
        if (hpa != std::string::npos) {
            size_t start = line.rfind(' ', hpa - 1);
            double pressure = std::stod(line.substr(start == std::string::npos ? 0 : start + 1));
            if (pressure < 1000.0 || pressure > 1060.0) ++implausible;
        }
        size_t open = line.rfind("  (");
        if (open == std::string::npos) return;
        long sample = std::stol(line.substr(open + 3));
        ++log_lines;
        if (sample <= last_sample && last_sample != 1999) ++order_errors;
        if (sample > 1999) ++order_errors;
        if (sample == 1999) ++full_runs;
        last_sample = sample;
    }
};

TEST(Soak, TheMainLoopHoldsUpUnderFaultsForOverAHundredThousandPasses) {
    Checks checks;
    long rss_after_warmup = -1;
    long rss_peak = -1;
    Isolated run = run_isolated(
        [] {
            static devices::ManualClock clock;
            auto config = devices::parse_network(NETWORK, "soak");
            if (!config) _exit(3);
            network = new sim::Network(*config, clock);
            faults.fail_randomly(1.0 / 50, 20261222);
            sim_driver::use(network, &clock, &faults);
            atexit(report_faults);
            main_loop();
            _exit(4);  // the loop returned: the program stopped by itself
            return std::string();
        },
        [&](const std::string &line, pid_t child) {
            checks.take(line);
            if (checks.passes == 10'000 && rss_after_warmup < 0) rss_after_warmup = resident_kib(child);
            if (checks.passes > 10'000 && checks.passes % 10'000 == 0)
                rss_peak = std::max(rss_peak, resident_kib(child));
        });
    const std::string &report = run.report;

    printf("%ld lines, %ld passes, %ld logging lines, %ld full logging runs\n", checks.lines, checks.passes,
           checks.log_lines, checks.full_runs);
    printf("resident memory: %ld KiB after 10000 passes, at most %ld KiB later\n", rss_after_warmup, rss_peak);
    printf("faults injected:\n%s", report.c_str());

    EXPECT_EQ(run.exit_code, 0) << "-1: the child died; 4: the main loop returned; 3: bad network";
    EXPECT_NE(report.find("openings " + std::to_string(OPENINGS) + "\n"), std::string::npos)
        << "the run ended only when the network ended it";
    EXPECT_GE(checks.passes, 100'000);
    EXPECT_EQ(checks.bad_lines, 0) << "first: " << checks.first_bad;
    EXPECT_EQ(checks.order_errors, 0);
    EXPECT_EQ(checks.implausible, 0) << "a sample line with a pressure that no answer of the network holds";
    EXPECT_GE(checks.full_runs, 3) << "logging runs must run to their end";
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back on purpose, so resident memory
    // grows there whatever the program does; its leak check stands in.
#else
    EXPECT_LE(rss_peak - rss_after_warmup, 1024) << "memory must stay flat";
#endif

    // Every kind of driver call the loop makes, and every device fault, fired.
    for (const char *kind : {"TMExtendedStartSession", "TMSetup", "TMClose", "TMEndSession", "TMSearch", "TMRom",
                             "TMAccess", "TMTouchByte", "TMBlockStream", "device:selection ignored",
                             "device:echo altered", "device:block cut short", "device:wrong CRC",
                             "device:line held low"}) {
        size_t at = report.find(std::string(kind) + " ");
        ASSERT_NE(at, std::string::npos) << kind << " never failed";
        EXPECT_GT(std::stol(report.substr(at + strlen(kind) + 1)), 0) << kind;
    }
}

}  // namespace
