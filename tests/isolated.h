// Runs a piece of the program in a forked child, so that it starts from the
// process state the program has at start (session table, dispatch count,
// error stack), and collects what it printed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

struct Isolated {
    std::string out;     // what the child printed on standard output
    std::string report;  // what the body returned
    bool exited = false;  // the child ended normally
};

inline std::string read_all(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

inline Isolated run_isolated(const std::function<std::string()> &body) {
    int out_pipe[2];
    int report_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(report_pipe) != 0) return {};
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(out_pipe[0]);
        close(report_pipe[0]);
        dup2(out_pipe[1], 1);
        setvbuf(stdout, nullptr, _IONBF, 0);
        std::string report = body();
        ssize_t written = write(report_pipe[1], report.data(), report.size());
        (void)written;
        _exit(0);
    }
    close(out_pipe[1]);
    close(report_pipe[1]);
    Isolated result;
    // The report is short; the output may be long, so it is read first.
    result.out = read_all(out_pipe[0]);
    result.report = read_all(report_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}
