#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "tools/log/console.h"

namespace sensorlog {
namespace {

std::atomic<bool> stop_flag{false};
int stop_pipe[2] = {-1, -1};

extern "C" void on_stop(int /*signal*/) {
    stop_flag = true;
    if (stop_pipe[1] >= 0) {
        char byte = 1;
        ssize_t ignored = write(stop_pipe[1], &byte, 1);
        (void)ignored;
    }
}

}  // namespace

bool error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void install_stop_signals() {
    if (pipe(stop_pipe) == 0) {
        for (int end : stop_pipe) fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(stop_pipe[1], F_SETFL, O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader of standard output that went away must not end the tool
    // before it has written its files: writes then fail instead.
    signal(SIGPIPE, SIG_IGN);
}

bool stop_requested() { return stop_flag; }

int stop_fd() { return stop_pipe[0]; }

}  // namespace sensorlog
