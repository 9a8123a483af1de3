// Runs a piece of the program in a forked child, so that it starts from the
// process state the program has at start (session table, dispatch count,
// error stack), and collects what it printed and reported.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

struct Isolated {
    std::string out;      // what the child printed on standard output (unless taken line by line)
    std::string report;   // what the child reported
    int exit_code = -1;   // -1 when the child did not exit normally
};

inline std::string read_all(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

inline int &isolated_report_fd() {
    static int fd = -1;
    return fd;
}

// In the child: adds text to its report (also from an exit handler).
inline void isolated_report(const std::string &text) {
    ssize_t written = write(isolated_report_fd(), text.data(), text.size());
    (void)written;
}

// Runs body in a child with unbuffered standard output; what it returns is
// added to its report. With on_line, the output is handed over line by line
// (without "\n") while the child runs, and not kept.
inline Isolated run_isolated(const std::function<std::string()> &body,
                             const std::function<void(const std::string &, pid_t)> &on_line = nullptr) {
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
        isolated_report_fd() = report_pipe[1];
        isolated_report(body());
        _exit(0);
    }
    close(out_pipe[1]);
    close(report_pipe[1]);
    Isolated result;
    // The report is short; the output may be long, so it is read first.
    if (on_line) {
        FILE *out = fdopen(out_pipe[0], "r");
        char *line = nullptr;
        size_t size = 0;
        ssize_t length;
        while ((length = getline(&line, &size, out)) > 0) {
            if (line[length - 1] == '\n') line[--length] = '\0';
            on_line(std::string(line, static_cast<size_t>(length)), child);
        }
        free(line);
        fclose(out);
    } else {
        result.out = read_all(out_pipe[0]);
    }
    result.report = read_all(report_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}
