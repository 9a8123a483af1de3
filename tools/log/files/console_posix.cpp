#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "tools/log/files/console.h"
#include "tools/log/files/console_posix.h"

namespace sensorlog::files {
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

void use_binary_standard_streams() {}

bool error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void write_error_text(std::FILE *err, const std::string &text) { std::fputs(text.c_str(), err); }

// Back to the line's start, and the rest of it cleared.
std::string status_rewrite(const std::string & /*shown*/, const std::string &text) { return "\r\033[K" + text; }

void install_stop_signals() {
    if (pipe(stop_pipe) == 0) {
        for (int end : stop_pipe) fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(stop_pipe[1], F_SETFL, O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    // A closed terminal or an ended ssh session (SIGHUP) ends the follower
    // as cleanly as Ctrl-C and a stop of the service do.
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) sigaction(stop, &action, nullptr);
    ignore_broken_pipe();
}

void ignore_broken_pipe() {
    // A reader of standard output that went away must not end the tool
    // before it has written its files: writes then fail, and are named.
    signal(SIGPIPE, SIG_IGN);
}

bool stop_requested() { return stop_flag; }

int stop_fd() { return stop_pipe[0]; }

}  // namespace sensorlog::files
