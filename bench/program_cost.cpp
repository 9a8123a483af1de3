// The real program on the simulated network through one one-shot report and
// one whole logging run, under libfaketime: the CPU time it uses per logging
// sample cycle (it sleeps while it waits) and its peak resident memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main() {
    std::string config = "/tmp/sensortest-bench.toml";
    std::ofstream(config) << "[sim]\nexit_after_openings = 4\n[[adapter]]\nport = 3\n"
                             "[[adapter.device]]\nrom = \"A2 01 02 03 04 05 06 82\"\n";
    pid_t child = fork();
    if (child == 0) {
        setenv("WIRESIM_CONFIG", config.c_str(), 1);
        if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
        execlp("faketime", "faketime", "-f", "+0 x100000", SENSORTEST_PROGRAM, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the program did not finish its run\n");
        return 1;
    }
    double cpu_us = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    printf("CPU time per logging sample cycle: %.1f us (%.1f ms for the whole run of 2000 samples, start-up, "
           "one-shot report and simulated network included)\n", cpu_us / 2000.0, cpu_us / 1000.0);
    printf("peak resident memory of the program (with its driver library): %ld KiB\n", usage.ru_maxrss);
    return 0;
}
