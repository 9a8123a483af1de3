// The adapter emulator while no host has any of its terminals open: the
// processor time it uses over a spell of waiting.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/process_cpu.h"

namespace {

// The emulator on its default network, its notes thrown away.
pid_t start_emulator() {
    pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl(ONEWIRE_EMULATOR, ONEWIRE_EMULATOR, static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

}  // namespace

int main(int argc, char **argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    pid_t emulator = start_emulator();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past its start
    double before = cpu_seconds_of(emulator);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double used = cpu_seconds_of(emulator) - before;
    kill(emulator, SIGTERM);
    waitpid(emulator, nullptr, 0);
    std::printf("CPU of an idle emulator over %d s, no host on its terminal: %.3f s (goal: at most 0.1 s in 30 s)\n",
                seconds, used);
    return 0;
}
