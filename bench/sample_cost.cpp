// Heap allocations and processor time per logging sample: the program's own
// calls for a sample (the sensor's selection, conversion, selection and
// scratchpad read, the sensor in its logging mode) through the driver library beside this benchmark, on the
// default network's sensor. Built twice: in bin/ beside the simulated
// network's library, and in serial/ beside the serial driver's, which it
// runs against the adapter emulator (started here) on the same network.
// Only the samples after a few first ones are counted: the session and its
// buffers are set up by then.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/report.h"
#include "app/sensor.h"
#include "bench/allocation_count.h"
#include "wire/driver.h"
#include "wire/session.h"
#include "wire/types.h"

namespace {

constexpr int WARM_UP_SAMPLES = 5;
constexpr int COUNTED_SAMPLES = 200;
const uint8_t SENSOR[ROM_LEN] = {0xA2, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x82};

double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

#ifdef ONEWIRE_EMULATOR
// The emulator on its default network, its links in a scratch folder, and
// every COM port the driver tries pointed at them or at none.
struct Emulator {
    pid_t pid = -1;
    std::string dir;

    bool start() {
        char pattern[] = "/tmp/sample-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return false;
        dir = pattern;
        pid = fork();
        if (pid == 0) {
            // Its "ready" and its figures are not the benchmark's output.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(ONEWIRE_EMULATOR, ONEWIRE_EMULATOR, "--links", dir.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int tries = 0; tries < 500 && !std::filesystem::exists(dir + "/COM3"); tries++) usleep(10'000);
        for (int port = 1; port <= 20; port++) {
            std::string link = dir + "/COM" + std::to_string(port);
            setenv(("ONEWIRE_COM" + std::to_string(port)).c_str(), std::filesystem::exists(link) ? link.c_str() : "none",
                   1);
        }
        return std::filesystem::exists(dir + "/COM3");
    }
    ~Emulator() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};
#endif

}  // namespace

int main() {
#ifdef ONEWIRE_EMULATOR
    const char *driver = "the serial driver against the adapter emulator";
    Emulator emulator;
    if (!emulator.start()) {
        std::fprintf(stderr, "bench_sample: the emulator did not start\n");
        return 1;
    }
#else
    const char *driver = "the simulated network";
#endif
    if (!driver_load()) {
        std::fprintf(stderr, "bench_sample: no driver library beside the benchmark\n");
        return 1;
    }
    int portnum = session_open_string("{3,5}");
    if (portnum < 0) {
        std::fprintf(stderr, "bench_sample: no adapter on COM3\n");
        return 1;
    }
    // As a logging run begins: the sensor in its continuous mode.
    sensor_write_mode(portnum, SENSOR, LOG_MODE);
    double Press = 0, Temp = 0;
    uint8_t stat = 0;
    int read = 0;
    for (int i = 0; i < WARM_UP_SAMPLES; i++) read += sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 0);
    double cpu_before = cpu_ms();
    count_allocations(true);
    for (int i = 0; i < COUNTED_SAMPLES; i++) read += sensor_read_sample(portnum, SENSOR, &Press, &Temp, &stat, 0);
    count_allocations(false);
    double cpu = cpu_ms() - cpu_before;
    session_close(portnum);
    if (read != WARM_UP_SAMPLES + COUNTED_SAMPLES) {
        std::fprintf(stderr, "bench_sample: %d of %d samples read\n", read, WARM_UP_SAMPLES + COUNTED_SAMPLES);
        return 1;
    }
    std::printf("%s: %.2f heap allocations per logging sample (goal 0), %.3f ms of processor time per sample "
                "(goal: the simulated network's no more than the serial driver's), over %d samples\n",
                driver, static_cast<double>(allocations_counted()) / COUNTED_SAMPLES, cpu / COUNTED_SAMPLES, COUNTED_SAMPLES);
    return 0;
}
