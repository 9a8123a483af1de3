// A program a test starts beside the one it runs (a server, a relay): in a
// process group of its own, so that stopping it reaches whatever it starts,
// and stopped with its whole group when the object goes.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "tests/support/exec_command.h"

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts command with its standard output and error going to output (a
    // file, made anew) and its standard input from nothing.
    void start(const std::vector<std::string> &command, const std::string &output) {
        stop();
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int in = open("/dev/null", O_RDONLY);
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in >= 0) dup2(in, 0);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            exec_command(command);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
    }

    bool running() const { return pid_ > 0; }

    // Ends the whole group as a stop by the user would, and waits for it.
    void stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};
