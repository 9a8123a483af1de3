// Runs the Windows byte port through a script given as arguments, one step
// per argument, and prints a line per step, so that a test on the POSIX side
// can play the device on a pseudo-terminal and check both ends. Steps (N is
// a port slot, 0 or 1):
//   open N PATH | close N | rate N BPS | write N HEX | read N COUNT MS |
//   drain N | flush N | break N | sleep MS | trace N PATH
// trace opens the trace file PATH and traces port N into it as "PORTN".
// read prints "read <complete|timeout|failed> HEX (reason)" and how long it
// took; every other step prints "<step> ok" or "<step> failed (reason)".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial/port/port.h"
#include "serial/port/trace.h"

namespace {

std::unique_ptr<serial::Port> ports[2];

const char *failure_name(serial::OpenFailure failure) {
    switch (failure) {
        case serial::OpenFailure::None: return "none";
        case serial::OpenFailure::Absent: return "absent";
        case serial::OpenFailure::Denied: return "denied";
        case serial::OpenFailure::Busy: return "busy";
        case serial::OpenFailure::NotTerminal: return "not-terminal";
        case serial::OpenFailure::Other: return "other";
    }
    return "?";
}

const char *status_name(serial::ReadStatus status) {
    switch (status) {
        case serial::ReadStatus::Complete: return "complete";
        case serial::ReadStatus::Timeout: return "timeout";
        case serial::ReadStatus::Failed: return "failed";
    }
    return "?";
}

std::vector<uint8_t> bytes_of(const std::string &hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

std::string hex_of(const uint8_t *bytes, size_t count) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < count; i++) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

void print_outcome(const std::string &step, const outcome::Done &done) {
    if (done)
        std::printf("%s ok\n", step.c_str());
    else
        std::printf("%s failed (%s)\n", step.c_str(), done.reason().c_str());
}

void open_step(size_t slot, const std::string &path) {
    serial::OpenResult result = serial::open_port(path);
    if (!result.port) {
        std::printf("open failed %s (%s)\n", failure_name(result.failure), result.port.reason().c_str());
        ports[slot].reset();
        return;
    }
    std::printf("open ok\n");
    ports[slot] = std::move(*result.port);
}

void read_step(serial::Port &port, size_t count, long ms) {
    std::vector<uint8_t> bytes(count);
    serial::Micros start = port.now();
    serial::ReadResult result = port.read(bytes.data(), count, start + static_cast<serial::Micros>(ms) * 1000);
    long took = static_cast<long>((port.now() - start) / 1000);
    std::printf("read %s %s", status_name(result.status), hex_of(bytes.data(), result.count).c_str());
    if (!result.whole) std::printf(" (%s)", result.whole.reason().c_str());
    std::printf(" in %ld ms\n", took);
}

void trace_step(size_t slot, const std::string &path) {
    outcome::Result<std::shared_ptr<serial::TraceFile>> trace = serial::TraceFile::open(path);
    if (!trace) {
        std::printf("trace failed (%s)\n", trace.reason().c_str());
        return;
    }
    ports[slot] = std::make_unique<serial::TracedPort>(std::move(ports[slot]), "PORT" + std::to_string(slot), *trace);
    std::printf("trace ok\n");
}

// How many words each step takes after its name.
size_t arguments_of(const std::string &name) {
    if (name == "open" || name == "rate" || name == "write" || name == "trace") return 2;
    if (name == "read") return 3;
    return 1;
}

void step(const std::string &name, const std::vector<std::string> &arg) {
    if (name == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg[0].c_str())));
        std::printf("sleep ok\n");
        return;
    }
    size_t slot = std::strtoul(arg[0].c_str(), nullptr, 10) % 2;
    if (name == "open") return open_step(slot, arg[1]);
    if (!ports[slot]) {
        std::printf("%s failed (no port)\n", name.c_str());
        return;
    }
    serial::Port &port = *ports[slot];
    if (name == "trace") return trace_step(slot, arg[1]);
    if (name == "close") {
        ports[slot].reset();
        std::printf("close ok\n");
    } else if (name == "rate") {
        print_outcome(name, port.set_rate(std::atoi(arg[1].c_str())));
    } else if (name == "write") {
        std::vector<uint8_t> bytes = bytes_of(arg[1]);
        print_outcome(name, port.write(bytes.data(), bytes.size()));
    } else if (name == "read") {
        read_step(port, std::strtoul(arg[1].c_str(), nullptr, 10), std::strtol(arg[2].c_str(), nullptr, 10));
    } else if (name == "drain") {
        print_outcome(name, port.drain());
    } else if (name == "flush") {
        print_outcome(name, port.flush_input());
    } else if (name == "break") {
        print_outcome(name, port.send_break(2'000));
    } else {
        std::printf("%s unknown\n", name.c_str());
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    for (size_t at = 0; at < words.size();) {
        const std::string &name = words[at++];
        std::vector<std::string> arg;
        for (size_t k = 0; k < arguments_of(name); k++) arg.push_back(at < words.size() ? words[at++] : "");
        step(name, arg);
        std::fflush(stdout);
    }
    for (auto &port : ports) port.reset();
    return 0;
}
