// sensortest-log --follow as it runs for days: lines per second through a
// pipe and its peak memory at 10 000 and 1 000 000 lines (which should be
// the same), the time from the end of its input to its exit (the last
// picture) and gnuplot's peak memory then, the delay from a line written to a followed file to its row in
// the table, and the CPU it uses while it waits for lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    int in = -1;   // its standard input, when piped
    int out = -1;  // its standard output
};

// Starts the tool with args; its standard input a pipe (piped_input) or /dev/null.
Child start_tool(const std::vector<std::string> &args, bool piped_input) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if ((piped_input && pipe(in) != 0) || pipe(out) != 0) return {};
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        int input = piped_input ? in[0] : open("/dev/null", O_RDONLY);
        dup2(input, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        closefrom(3);
        std::vector<char *> argv;
        std::string tool = SENSORTEST_LOG;
        argv.push_back(tool.data());
        std::vector<std::string> words = args;
        for (std::string &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (piped_input) close(in[0]);
    close(out[1]);
    child.in = in[1];
    child.out = out[0];
    return child;
}

// Waits for the child; its resource use.
rusage finish(Child &child) {
    if (child.in >= 0) close(child.in);
    char sink[65536];
    while (read(child.out, sink, sizeof sink) > 0) {
    }
    close(child.out);
    int status = 0;
    rusage usage{};
    wait4(child.pid, &status, 0, &usage);
    return usage;
}

std::string sample_line(int number) {
    char line[160];
    std::snprintf(line, sizeof line, "Oversembling on, Multimess, Continuously, %.2f hPa, %.2f \xC2\xB0" "C  (%d)\n",
                  1050.0 + (number % 97) / 10.0, 21.0 + (number % 13) / 10.0, number);
    return line;
}

// lines lines of runs of 2000 samples, each after the lines of its pass.
void write_log(int fd, long lines) {
    std::string chunk;
    long written = 0;
    int number = 0;
    while (written < lines) {
        if (number == 0) {
            chunk += "ow found on com3\n82060504030201A2\n";
            written += 2;
        }
        chunk += sample_line(number);
        written++;
        number = (number + 1) % 2000;
        if (chunk.size() > 60000 || written >= lines) {
            for (std::size_t done = 0; done < chunk.size();) {
                ssize_t n = write(fd, chunk.data() + done, chunk.size() - done);
                if (n <= 0) return;
                done += static_cast<std::size_t>(n);
            }
            chunk.clear();
        }
    }
}

std::string scratch() {
    char pattern[] = "/tmp/sensortest-bench-follow-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

// The peak resident memory of a running process, in KiB, from /proc.
long peak_kib_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The highest peak resident memory of the process's children (gnuplot), in KiB.
long children_peak_kib_of(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    long peak = 0;
    for (long child = 0; children >> child;) peak = std::max(peak, peak_kib_of(static_cast<pid_t>(child)));
    return peak;
}

void through_a_pipe(long lines) {
    std::string dir = scratch();
    auto started = Clock::now();
    Child tool = start_tool({"--follow", "--out", dir + "/out", "-"}, true);
    // The table is read on while the log is written; the last row's time
    // is the end of following, before the last picture is drawn.
    std::atomic<bool> done{false};
    std::atomic<long> peak{0}, gnuplot_peak{0};
    Clock::time_point last_row = started;
    std::thread reader([&] {
        char sink[65536];
        while (read(tool.out, sink, sizeof sink) > 0) last_row = Clock::now();
        done = true;
    });
    // The tool's own peak, without gnuplot's (which the system adds to a child's once it is waited for).
    std::thread watcher([&] {
        while (!done) {
            peak = std::max(peak.load(), peak_kib_of(tool.pid));
            gnuplot_peak = std::max(gnuplot_peak.load(), children_peak_kib_of(tool.pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    write_log(tool.in, lines);
    auto input_ended = Clock::now();
    close(tool.in);
    tool.in = -1;
    reader.join();
    watcher.join();
    rusage usage = finish(tool);
    auto ended = Clock::now();
    double following = std::chrono::duration<double>(last_row - started).count();
    double whole = std::chrono::duration<double>(ended - started).count();
    std::printf("%8ld lines through a pipe with --out: table done in %.2f s, %.0f lines/s; with the last picture "
                "%.2f s; peak resident memory of the tool %ld KiB (with gnuplot's %ld KiB)\n",
                lines, following, static_cast<double>(lines) / following, whole, peak.load(), usage.ru_maxrss);
    std::printf("%8ld lines: from the end of input to the exit %.2f s (goal: within 3 s); gnuplot's peak resident "
                "memory %ld KiB (goal: under 30 MiB)\n",
                lines, std::chrono::duration<double>(ended - input_ended).count(), gnuplot_peak.load());
}

// The delay from a line appended to a followed file to its row on standard output.
void delay_to_the_table(int count) {
    std::string dir = scratch();
    std::string log = dir + "/run.log";
    std::ofstream(log) << "ow found on com3\n82060504030201A2\n";
    Child tool = start_tool({"--follow", "--out", dir + "/out", log}, false);
    int fd = open(log.c_str(), O_WRONLY | O_APPEND);
    std::vector<double> delays;
    std::string seen;
    char buffer[4096];
    // The header first: the tool is following.
    while (seen.find('\n') == std::string::npos) {
        ssize_t n = read(tool.out, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    for (int i = 0; i < count; i++) {
        std::string line = sample_line(i);
        std::string row_end = "," + std::to_string(i) + "," + std::to_string(i) + ",";
        seen.clear();
        auto written = Clock::now();
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        while (seen.find(row_end) == std::string::npos) {
            ssize_t n = read(tool.out, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
    }
    close(fd);
    kill(tool.pid, SIGTERM);
    finish(tool);
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) return;
    std::printf("delay from a line written to its row, %zu lines one at a time: median %.2f ms, highest %.2f ms "
                "(goal: under 100 ms)\n",
                delays.size(), delays[delays.size() / 2], delays.back());
}

void idle_cpu(int seconds) {
    std::string dir = scratch();
    std::string log = dir + "/run.log";
    std::ofstream(log) << "ow found on com3\n82060504030201A2\n" << sample_line(0);
    // Stalled after 5 s: the minute holds both the wait for lines and the wait once a stall is named.
    Child tool = start_tool({"--follow", "--out", dir + "/out", "--stall", "5s", log}, false);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past its start
    double before = cpu_seconds_of(tool.pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double used = cpu_seconds_of(tool.pid) - before;
    kill(tool.pid, SIGTERM);
    finish(tool);
    std::printf("CPU of an idle follow over %d s (stalled after 5 s): %.3f s, %.4f%% of a core (goal: under 0.1%%)\n", seconds, used,
                100.0 * used / seconds);
}

}  // namespace

int main(int argc, char **argv) {
    int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    through_a_pipe(10000);
    through_a_pipe(1000000);
    delay_to_the_table(1000);
    idle_cpu(idle_seconds);
    return 0;
}
