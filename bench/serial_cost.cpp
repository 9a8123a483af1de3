// The real program with the serial driver against the adapter emulator, bus
// time on: for one pass over the default network with its one-shot report,
// at 9600 and 115200 bit/s, the bytes each way and the pass's wall time
// against the emulator's modelled minimum (the waits, plus the UART and
// 1-Wire time of the same bytes from a host that keeps the chip's buffer just
// full); and for a search of 10 and 100 devices, the serial bytes per device
// found.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial_line.h"
#include "sim/config.h"

namespace {

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int count_of(const std::string &text, const std::string &part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) count++;
    return count;
}

pid_t spawn(const std::vector<std::string> &command, const std::string &out_path, int out_fd = -1) {
    pid_t child = fork();
    if (child == 0) {
        int fd = out_fd >= 0 ? out_fd : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        std::vector<char *> argv;
        for (const std::string &word : command) argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

void stop(pid_t child, int signal) {
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
}

// A figure of the emulator's first session (the pass's), -1 if absent.
long long session_figure(const std::string &figures, const std::string &name) {
    size_t line = figures.find("COM3 session 1 ");
    if (line == std::string::npos) return -1;
    size_t end = figures.find('\n', line);
    std::string text = figures.substr(line, end - line);
    size_t at = text.find(" " + name + "=");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 2);
}

struct Session {
    long long bytes_to_chip = -1, bytes_from_chip = -1, span_us = -1, ideal_us = -1, lost = -1;
    // From the driver's trace, the first session after its set-up (which
    // ends with the new rate confirmed).
    long long searched_to_chip = 0, searched_from_chip = 0;
};

void count_trace(const std::string &trace, Session &session) {
    std::istringstream lines(trace);
    std::string line;
    int breaks = 0;
    bool set_up = false, confirming = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string date, time, port, direction;
        words >> date >> time >> port >> direction;
        if (direction == "break" && ++breaks > 1) break;
        if (direction == "rate" && line.find("rate 115200") != std::string::npos) confirming = true;
        if (direction != ">" && direction != "<") continue;
        long long bytes = 0;
        for (std::string word; words >> word && word[0] != '(';) bytes++;
        if (set_up) (direction == ">" ? session.searched_to_chip : session.searched_from_chip) += bytes;
        if (confirming && direction == "<") set_up = true;
    }
}

// Runs the emulator on description and the serial program at rate until its
// output holds stop_text times times; the figures of its first session.
Session run(const std::string &description, int rate, const std::string &stop_text, int times, bool traced = false) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/serial-bench-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::ofstream(dir + "/network.toml") << description;
    int ready_pipe[2];
    if (pipe(ready_pipe) != 0) return {};
    pid_t emulator = spawn({ONEWIRE_EMULATOR, "--links", dir, "--stats", dir + "/figures.txt", dir + "/network.toml"},
                           "", ready_pipe[1]);
    close(ready_pipe[1]);
    std::string said;
    char buffer[256];
    while (said.find("ready\n") == std::string::npos) {
        ssize_t n = read(ready_pipe[0], buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<size_t>(n));
    }
    for (int port = 1; port <= 20; port++)
        setenv(("ONEWIRE_COM" + std::to_string(port)).c_str(), (dir + "/COM" + std::to_string(port)).c_str(), 1);
    setenv("ONEWIRE_BAUD", std::to_string(rate).c_str(), 1);
    if (traced)
        setenv("ONEWIRE_TRACE", (dir + "/trace.txt").c_str(), 1);
    else
        unsetenv("ONEWIRE_TRACE");
    pid_t program = spawn({SERIAL_PROGRAM}, dir + "/out.txt");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (count_of(file_text(dir + "/out.txt"), stop_text) < times && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop(program, SIGKILL);
    stop(emulator, SIGTERM);
    close(ready_pipe[0]);
    std::string figures = file_text(dir + "/figures.txt");
    Session session;
    count_trace(file_text(dir + "/trace.txt"), session);
    fs::remove_all(dir);
    session.bytes_to_chip = session_figure(figures, "bytes_in");
    session.bytes_from_chip = session_figure(figures, "bytes_out");
    session.span_us = session_figure(figures, "span_us");
    session.ideal_us = session_figure(figures, "ideal_us");
    session.lost = session_figure(figures, "lost");
    return session;
}

std::string plain_devices(int count) {
    std::string text = "[[adapter]]\nport = 3\n";
    for (int i = 0; i < count; i++) {
        char rom[40];
        std::snprintf(rom, sizeof rom, "10 %02X %02X 00 00 00 00 00", i & 0xFF, (i * 37 + 11) & 0xFF);
        text += std::string("[[adapter.device]]\nrom = \"") + rom + "\"\nkind = \"plain\"\n";
    }
    return text;
}

}  // namespace

int main() {
    // The program's waits in the pass (conversion, three calibration loads)
    // and the driver's own after its first byte (after the master reset byte,
    // after the calibration byte, before the new rate).
    const double program_waits_ms = 25 + 3 * 100;
    for (int rate : {9600, 115200}) {
        double driver_waits_ms = (serial::RATE_SETTLE_US + serial::CALIBRATION_WAIT_US +
                                  (rate != 9600 ? serial::RATE_SETTLE_US : 0)) / 1000.0;
        Session pass = run(wiresim::DEFAULT_NETWORK, rate, "md 2868\n", 1);
        if (pass.span_us < 0) {
            std::fprintf(stderr, "no figures from the emulator at %d bit/s\n", rate);
            return 1;
        }
        double minimum_ms = program_waits_ms + driver_waits_ms + static_cast<double>(pass.ideal_us) / 1000.0;
        double wall_ms = static_cast<double>(pass.span_us) / 1000.0;
        std::printf("one pass with its one-shot report at %6d bit/s: %lld bytes to the chip, %lld back (%lld lost); "
                    "%.1f ms wall time, modelled minimum %.1f ms (%.0f ms of waits + %.1f ms of UART and 1-Wire time): "
                    "%.3f of it (goal: within 1.05)\n",
                    rate, pass.bytes_to_chip, pass.bytes_from_chip, pass.lost, wall_ms, minimum_ms,
                    program_waits_ms + driver_waits_ms, static_cast<double>(pass.ideal_us) / 1000.0, wall_ms / minimum_ms);
    }
    // The driver's own trace counts the bytes after the set-up of the first
    // pass: its searches (the pass's last search, after the last device, sends
    // nothing).
    for (int devices : {10, 100}) {
        Session search = run("[sim]\nbus_time = false\n" + plain_devices(devices), 115200, "ow found on com3\n", 2, true);
        std::printf("search of %3d devices: %.2f bytes to the chip and %.2f back per device found (goal: at most 24 "
                    "each way)\n",
                    devices, static_cast<double>(search.searched_to_chip) / devices,
                    static_cast<double>(search.searched_from_chip) / devices);
    }
    return 0;
}
