// The real program on the simulated network in virtual time, through one
// one-shot report and one whole logging run of 2000 samples (33 hours 20
// minutes of simulated time, the bus's time included): the CPU time and the
// wall time that run takes, the median of a few runs, and the simulated time
// it covered as the wait log of one more run tells it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int RUNS = 5;

struct Run {
    double cpu_ms = 0;
    double wall_ms = 0;
};

bool run_once(const std::string &config, Run &run) {
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        setenv("WIRESIM_CONFIG", config.c_str(), 1);
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        execl(SENSORTEST_PROGRAM, SENSORTEST_PROGRAM, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    run.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    auto ms = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The end of the last wait in the log, in milliseconds of simulated time.
double simulated_ms(const std::string &wait_log) {
    std::ifstream log(wait_log);
    unsigned long long at = 0, length = 0, end = 0;
    while (log >> at >> length) end = at + length;
    return static_cast<double>(end);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    std::string config = "/tmp/sensortest-bench-virtual.toml";
    std::string wait_log = "/tmp/sensortest-bench-virtual.waits";
    const std::string network = "exit_after_openings = 4\n[[adapter]]\nport = 3\n"
                                "[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\n"
                                "pressure_swing = 150\nswing_period_s = 21600\npressure_noise = 3\n";
    std::ofstream(config) << "[sim]\ntime = \"virtual\"\n" << network;
    std::vector<double> cpu, wall;
    for (int i = 0; i < RUNS; i++) {
        Run run;
        if (!run_once(config, run)) {
            std::fprintf(stderr, "the program did not finish its run\n");
            return 1;
        }
        cpu.push_back(run.cpu_ms);
        wall.push_back(run.wall_ms);
    }
    std::ofstream(config) << "[sim]\ntime = \"virtual\"\nwait_log = \"" << wait_log << "\"\n" << network;
    Run logged;
    if (!run_once(config, logged)) {
        std::fprintf(stderr, "the program did not finish its run\n");
        return 1;
    }
    double simulated_h = simulated_ms(wait_log) / 3.6e6;
    std::printf("a whole logging run of 2000 samples in virtual time (start-up and one-shot report included): "
                "%.1f ms of CPU time, %.1f ms of wall time (median of %d runs), for %.2f h of simulated time\n",
                median(cpu), median(wall), RUNS, simulated_h);
    std::remove(config.c_str());
    std::remove(wait_log.c_str());
    return 0;
}
