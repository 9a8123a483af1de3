#include "tests/support/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/build_path.h"
#include "tests/support/exec_command.h"

std::string program_path() { return build_path(SENSORTEST_PROGRAM); }

std::string driver_library_path() { return build_path(SENSORTEST_DRIVER); }

namespace {

int occurrences(const std::string &text, const std::string &part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) count++;
    return count;
}

}  // namespace

ProgramRun run_program(const ProgramOptions &options) {
    std::string config_path;
    if (!options.config.empty()) {
        config_path = scratch_dir() + "/network.toml";
        std::ofstream(config_path) << options.config;
    }
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) return {};
    std::string executable = options.executable.empty() ? program_path() : options.executable;

    pid_t child = fork();
    if (child == 0) {
        // A group of its own, so that stopping it reaches the program behind
        // a launcher that forks (Wine does).
        setpgid(0, 0);
        if (options.stdout_file.empty()) {
            dup2(out_pipe[1], 1);
        } else {
            int fd = open(options.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
        }
        dup2(err_pipe[1], 2);
        dup2(in_pipe[0], 0);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]}) close(fd);
        if (config_path.empty())
            unsetenv("WIRESIM_CONFIG");
        else
            setenv("WIRESIM_CONFIG", config_path.c_str(), 1);
        for (const auto &[name, value] : options.environment) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<std::string> command = options.launcher;
        if (options.faketime) speed_up_time();
        command.push_back(executable);
        exec_command(command);
    }
    setpgid(child, child);  // also here, so that the group exists before any stop
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (!options.input.empty()) {
        ssize_t written = write(in_pipe[1], options.input.data(), options.input.size());
        (void)written;
    }
    close(in_pipe[1]);

    ProgramRun run;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_s);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buffer[65536];
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timed_out = true;
            kill(-child, SIGKILL);
            break;
        }
        if (!options.kill_when.empty()) {
            if (occurrences(file_text(options.stdout_file), options.kill_when) >= options.kill_when_times) {
                kill(-child, SIGINT);
                break;
            }
        }
        int wait_ms = options.kill_when.empty() ? static_cast<int>(left.count()) : 10;
        if (poll(fds, 2, wait_ms) <= 0) continue;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            } else {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    for (pollfd &fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    waitpid(child, &status, 0);
    if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}
