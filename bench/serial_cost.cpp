// The real program with the serial driver against the adapter emulator, bus
// time on. For one pass over the default network with its one-shot report,
// behind a link whose latency timer ticks every 0, 1, 4, 16 and 32 ms, each
// with the rate the driver chooses and with 9600 and 115200 bit/s forced: the
// rate in use, the round trips per driver call that waits for a reply, the
// bytes each way, and the pass's wall time against the least that the
// program's own calls can take from a host that keeps to the chip's buffer. The same pass through a network serial server (ser2net on the
// loopback interface, over RFC 2217) against the local terminal, with the
// least the link's measured round trip allows. For a search of 10 and 100
// devices: the serial bytes per device found.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/config.h"
#include "rom/rom.h"
#include "serial/chip_protocol.h"
#include "serial/serial_line.h"
#include "tests/support/network_server.h"

namespace {

namespace chip = serial::chip;

// The program's own waits in a pass with its one-shot report: the
// conversion, then three calibration loads.
constexpr int CONVERSION_WAIT_MS = 25;
constexpr int LOAD_WAIT_MS = 100;
constexpr double PROGRAM_WAITS_MS = CONVERSION_WAIT_MS + 3 * LOAD_WAIT_MS;
constexpr int LATENCIES_MS[] = {0, 1, 4, 16, 32};
// What one byte of a call costs the chip: its 1-Wire work and whether it
// answers. A mode switch or a search accelerator switch is silent.
enum class Byte { Command, Reset, Data, Accelerator, Silent };
struct Bytes {
    Byte kind;
    int count;
};
// The program's own driver calls in that pass that wait for the bus, with
// the bytes each must send, in order, whatever the driver does: the
// session's short set-up, a search step for each of the two devices listed
// (the one after the last device sends nothing), and the one-shot report's:
// the mode written (a selection and a block), then the sample and the three
// calibration pages, each a selection, the command byte, the program's wait,
// a selection and the scratchpad read.
struct WaitingCall {
    std::vector<Bytes> bytes;
    int count;
    // What comes before it: the reply of the call before, heard on a tick
    // (0); one of the program's waits after that reply, so many ms long; or
    // a wait of the driver's, at any phase of the link's ticks (-1).
    int wait_before_ms;
    bool at_power_on_rate = false;  // goes before any switch to another rate
};
// The configuration and the rate read, then the 1-Wire reset, after the
// driver's wait that follows the master reset, at 9600 bit/s.
const WaitingCall SETUP = {{{Byte::Command, 6}, {Byte::Reset, 1}}, 1, -1, true};
// A reset, the search command in data mode, and the accelerated pass.
const WaitingCall SEARCH_STEP = {{{Byte::Reset, 1},
                                  {Byte::Silent, 1},
                                  {Byte::Data, 1},
                                  {Byte::Silent, 3},
                                  {Byte::Accelerator, 16},
                                  {Byte::Silent, 2}},
                                 2,
                                 0};
// A reset, then match ROM and the ROM number in data mode.
const std::vector<Bytes> SELECTION_BYTES = {{Byte::Reset, 1}, {Byte::Silent, 1}, {Byte::Data, 9}, {Byte::Silent, 1}};
const WaitingCall SELECTION = {SELECTION_BYTES, 1 + 4, 0};
const WaitingCall SELECTION_AFTER_CONVERSION = {SELECTION_BYTES, 1, CONVERSION_WAIT_MS};
const WaitingCall SELECTION_AFTER_LOAD = {SELECTION_BYTES, 3, LOAD_WAIT_MS};
const WaitingCall MODE_BLOCK = {{{Byte::Data, 2}}, 1, 0};
const WaitingCall COMMAND_BYTE = {{{Byte::Data, 1}}, 4, 0};
const WaitingCall SCRATCHPAD_READ = {{{Byte::Data, 11}}, 4, 0};
const WaitingCall PASS_CALLS[] = {SETUP,        SEARCH_STEP,  SELECTION,      SELECTION_AFTER_CONVERSION,
                                  SELECTION_AFTER_LOAD, MODE_BLOCK, COMMAND_BYTE, SCRATCHPAD_READ};
// 0: ONEWIRE_BAUD unset, the driver chooses the rate for the link.
constexpr int CHOSEN = 0;
constexpr int RATES[] = {CHOSEN, 9600, 115200};
// The emulator's session of the reported pass: the program's second pass.
constexpr int REPORTED_SESSION = 2;

// ---- Running the program against the emulator ----

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int count_of(const std::string &text, const std::string &part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) count++;
    return count;
}

// Starts command with its standard output on out_path (or out_fd) and its
// standard error appended to err_path, so that the figures it prints at the
// end and the driver's remarks stay out of the benchmark's output.
pid_t spawn(const std::vector<std::string> &command, const std::string &out_path, const std::string &err_path,
            int out_fd = -1) {
    pid_t child = fork();
    if (child == 0) {
        int fd = out_fd >= 0 ? out_fd : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), 2);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        std::vector<char *> argv;
        argv.reserve(command.size() + 1);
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

void wait_until_ready(int emulator_output) {
    std::string said;
    char buffer[256];
    while (said.find("ready\n") == std::string::npos) {
        ssize_t n = read(emulator_output, buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<size_t>(n));
    }
}

// Every COM port the program scans is the emulator's link for it, or none.
void point_ports_at(const std::string &dir) {
    for (int port = 1; port <= 20; port++) {
        std::string link = dir + "/COM" + std::to_string(port);
        const char *device = std::filesystem::exists(link) ? link.c_str() : "none";
        setenv(("ONEWIRE_COM" + std::to_string(port)).c_str(), device, 1);
    }
}

void set_rate(int rate) {
    if (rate == CHOSEN)
        unsetenv("ONEWIRE_BAUD");
    else
        setenv("ONEWIRE_BAUD", std::to_string(rate).c_str(), 1);
}

void wait_for_output(const std::string &path, const std::string &stop_text, int times) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (count_of(file_text(path), stop_text) < times && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// How the driver reaches the emulator's terminal.
enum class Path { Terminal, Ser2net };

// What a run leaves: the emulator's figures and the driver's trace.
struct Run {
    std::string figures;
    std::string trace;
};

// Runs the emulator on description and the traced serial program at rate
// until its output holds stop_text times times.
Run run_program(const std::string &description, int rate, const std::string &stop_text, int times,
                Path path = Path::Terminal) {
    char pattern[] = "/tmp/serial-bench-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::ofstream(dir + "/network.toml") << description;
    int ready_pipe[2];
    if (pipe(ready_pipe) != 0) return {};
    pid_t emulator = spawn({ONEWIRE_EMULATOR, "--links", dir, "--stats", dir + "/figures.txt", dir + "/network.toml"},
                           "", dir + "/errors.txt", ready_pipe[1]);
    close(ready_pipe[1]);
    wait_until_ready(ready_pipe[0]);
    point_ports_at(dir);
    set_rate(rate);
    setenv("ONEWIRE_TRACE", (dir + "/trace.txt").c_str(), 1);
    std::optional<Ser2netRun> server;
    if (path == Path::Ser2net) {
        server.emplace(dir + "/COM3", dir);
        setenv("ONEWIRE_COM3", server->rfc2217_address().c_str(), 1);
    }
    pid_t program = spawn({SERIAL_PROGRAM}, dir + "/out.txt", dir + "/errors.txt");
    wait_for_output(dir + "/out.txt", stop_text, times);
    stop(program, SIGKILL);
    server.reset();
    stop(emulator, SIGTERM);
    close(ready_pipe[0]);
    Run result{file_text(dir + "/figures.txt"), file_text(dir + "/trace.txt")};
    std::filesystem::remove_all(dir);
    return result;
}

// A figure of the emulator's session K (from its K-th master reset on), -1
// if absent.
long long session_figure(const std::string &figures, int session, const std::string &name) {
    size_t line = figures.find("COM3 session " + std::to_string(session) + " ");
    if (line == std::string::npos) return -1;
    std::string text = figures.substr(line, figures.find('\n', line) - line);
    size_t at = text.find(" " + name + "=");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + name.size() + 2);
}

// ---- Reading the driver's trace ----

struct TraceLine {
    double at_ms = 0;   // time of day
    std::string kind;   // ">" sent, "<" received, "rate", "break", "!"
    std::vector<uint8_t> bytes;
    int rate = 0;       // of a "rate" line
    bool discarded = false;
};

double time_of_day_ms(const std::string &clock) {
    int hours = 0, minutes = 0;
    double seconds = 0;
    std::sscanf(clock.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds);
    return ((hours * 60 + minutes) * 60 + seconds) * 1000;
}

TraceLine parse_trace_line(const std::string &text) {
    std::istringstream words(text);
    std::string date, clock, port;
    TraceLine line;
    words >> date >> clock >> port >> line.kind;
    line.at_ms = time_of_day_ms(clock);
    if (line.kind == "rate") words >> line.rate;
    if (line.kind != ">" && line.kind != "<") return line;
    for (std::string word; words >> word;) {
        if (word[0] == '(') {
            line.discarded = word == "(discarded)";
            break;
        }
        line.bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return line;
}

// From one trace time to a later one, across midnight too.
double elapsed_ms(const TraceLine &from, const TraceLine &to) {
    constexpr double DAY_MS = 24.0 * 60 * 60 * 1000;
    double elapsed = to.at_ms - from.at_ms;
    return elapsed < 0 ? elapsed + DAY_MS : elapsed;
}

bool is_master_reset(const TraceLine &line) {
    return line.kind == "rate" && line.rate == chip::MASTER_RESET_RATE;
}

// The lines of session K: from the K-th master reset to the next, as the
// emulator counts its sessions.
std::vector<TraceLine> trace_session(const std::string &trace, int session) {
    std::istringstream lines(trace);
    std::vector<TraceLine> found;
    int resets = 0;
    for (std::string text; std::getline(lines, text);) {
        TraceLine line = parse_trace_line(text);
        if (is_master_reset(line)) resets++;
        if (resets == session) found.push_back(line);
        if (resets > session) break;
    }
    return found;
}

// Where the session's set-up ends and its pass begins. The set-up is the
// master reset, the calibration byte, the configuration (its first byte sets
// the pull-down slew), at a detection the round-trip probes, and any rate
// change with the rate read back (each a lone byte); the pass begins with
// the first other write after the configuration.
size_t pass_start(const std::vector<TraceLine> &session) {
    const uint8_t configuration = chip::write_parameter(chip::Parameter::PulldownSlew, chip::SLEW_1_37_V_PER_US);
    const uint8_t rate_read = chip::read_parameter(chip::Parameter::Rate);
    auto rate_write = [](uint8_t byte) {
        for (const chip::RateCode &rate : chip::RATES)
            if (byte == chip::write_parameter(chip::Parameter::Rate, rate.code)) return true;
        return false;
    };
    bool configured = false;
    for (size_t i = 0; i < session.size(); i++) {
        const TraceLine &line = session[i];
        if (line.kind != ">" || line.bytes.empty()) continue;
        if (!configured) {
            configured = line.bytes.front() == configuration;
            continue;
        }
        bool lone = line.bytes.size() == 1;
        if (!(lone && (line.bytes.front() == rate_read || rate_write(line.bytes.front())))) return i;
    }
    return session.size();
}

struct TraceFigures {
    int rate = 0;              // the host rate once set up
    int round_trips = 0;       // waits for replies, the set-up's included
    int setup_round_trips = 0;
    int discards = 0;          // discards that dropped something
    double setup_ms = 0;       // from the master reset to the pass's first write
    double reply_waits_ms = 0; // from each write to the reply read after it
    long long pass_to_chip = 0, pass_from_chip = 0;  // the pass's bytes, after the set-up
};

// The link's round trip as the driver measures it at a detection: the
// longest of its rate reads (a lone 0F and its reply) beyond their two
// characters at 9600 bit/s.
double measured_round_trip_ms(const std::vector<TraceLine> &detection) {
    const double characters_ms = 2.0 * serial::CHARACTER_BITS * 1000.0 / chip::POWER_ON_RATE;
    double longest = 0;
    for (size_t i = 1; i < detection.size(); i++) {
        const TraceLine &sent = detection[i - 1];
        bool probe = sent.kind == ">" && sent.bytes == std::vector<uint8_t>{chip::read_parameter(chip::Parameter::Rate)};
        if (probe && detection[i].kind == "<" && detection[i].bytes.size() == 1)
            longest = std::max(longest, elapsed_ms(sent, detection[i]) - characters_ms);
    }
    return longest;
}

// A round trip is a reply read right after a write: the driver wrote and
// then waited. Replies read one after another in a row are one wait, and a
// discard's dropped bytes are no reply.
TraceFigures count_trace(const std::vector<TraceLine> &session) {
    TraceFigures figures;
    size_t start = pass_start(session);
    for (size_t i = 0; i < session.size(); i++) {
        const TraceLine &line = session[i];
        bool in_setup = i < start;
        if (line.kind == "rate" && in_setup) figures.rate = line.rate;
        if (line.discarded) figures.discards++;
        if (line.kind == "<" && !line.discarded && i > 0 && session[i - 1].kind == ">") {
            figures.round_trips++;
            if (in_setup) figures.setup_round_trips++;
            figures.reply_waits_ms += elapsed_ms(session[i - 1], line);
        }
        long long bytes = static_cast<long long>(line.bytes.size());
        if (!in_setup && !line.discarded) (line.kind == ">" ? figures.pass_to_chip : figures.pass_from_chip) += bytes;
    }
    if (start < session.size()) figures.setup_ms = elapsed_ms(session.front(), session[start]);
    return figures;
}

// ---- The pass with its one-shot report ----

// The default network behind a link of the latency given, with the sensor
// (its first device) on it from the program's second pass on: the first
// pass detects the chip and finds the other device only, the second sets
// the chip up in a short round and makes the one-shot report.
std::string reported_network(int latency_ms) {
    std::string text = devices::DEFAULT_NETWORK;
    size_t port_end = text.find('\n', text.find("port = ")) + 1;
    text.insert(port_end, "[adapter.serial]\nlatency_ms = " + std::to_string(latency_ms) + "\n");
    size_t sensor_end = text.find('\n', text.find("rom = ")) + 1;
    text.insert(sensor_end, "present_from = 2\n");
    return text;
}

struct Pass {
    long long to_chip = -1, from_chip = -1, lost = -1, span_us = -1, ideal_us = -1;
    long long first_span_us = -1, first_to_chip = -1;  // the program's first pass: the detection and one device
    TraceFigures trace;
    double round_trip_ms = 0;  // as measured at the detection
};

Pass measure_pass(int latency_ms, int rate, Path path = Path::Terminal) {
    Run run = run_program(reported_network(latency_ms), rate, "md 2868\n", 1, path);
    Pass pass;
    pass.to_chip = session_figure(run.figures, REPORTED_SESSION, "bytes_in");
    pass.from_chip = session_figure(run.figures, REPORTED_SESSION, "bytes_out");
    pass.lost = session_figure(run.figures, REPORTED_SESSION, "lost");
    pass.span_us = session_figure(run.figures, REPORTED_SESSION, "span_us");
    pass.ideal_us = session_figure(run.figures, REPORTED_SESSION, "ideal_us");
    pass.first_span_us = session_figure(run.figures, 1, "span_us");
    pass.first_to_chip = session_figure(run.figures, 1, "bytes_in");
    pass.trace = count_trace(trace_session(run.trace, REPORTED_SESSION));
    pass.round_trip_ms = measured_round_trip_ms(trace_session(run.trace, 1));
    return pass;
}

std::string rate_name(int rate) { return rate == CHOSEN ? "chosen" : "forced"; }

// The driver's waits in a later pass's set-up: after the reset byte at 4800
// bit/s, less that byte's own character (the session's span begins when it
// has come), and before the host follows the chip to another rate (two
// characters at 9600 bit/s).
double driver_waits_ms(int rate) {
    double reset_character_ms = serial::CHARACTER_BITS * 1000.0 / chip::MASTER_RESET_RATE;
    double waits = static_cast<double>(serial::RESET_BYTE_SETTLE_US) / 1000.0 - reset_character_ms;
    if (rate != chip::POWER_ON_RATE) waits += 2.0 * serial::CHARACTER_BITS * 1000.0 / chip::POWER_ON_RATE;
    return waits;
}

int waiting_calls_of_pass() {
    int calls = 0;
    for (const WaitingCall &call : PASS_CALLS) calls += call.count;
    return calls;
}

double work_us(Byte kind) {
    switch (kind) {
        case Byte::Reset: return chip::RESET_WORK_US;
        case Byte::Data: return chip::DATA_BYTE_WORK_US;
        case Byte::Accelerator: return chip::ACCELERATOR_BYTE_WORK_US;
        case Byte::Command:
        case Byte::Silent: return 0;
    }
    return 0;
}

// The time a call takes at rate, for a host that keeps to the chip's
// one-byte buffer: where a UART character outlasts a data byte's work the
// whole call goes in one write; otherwise each answering byte goes only once
// the reply two answering bytes before it has come. The chip works its
// bytes in turn, each reply a UART character after its work; behind a
// latency timer the host hears a reply on the timer's next tick, the first
// tick phase_us after the call began.
double call_ms(const WaitingCall &call, int rate, int latency_ms, double phase_us) {
    const double character_us = serial::CHARACTER_BITS * 1e6 / rate;
    const double tick_us = latency_ms * 1000.0;
    const bool one_write = character_us >= chip::DATA_BYTE_WORK_US;
    double uart_free = 0, chip_free = 0, reply_uart_free = 0;
    std::vector<double> heard;  // when the host hears each answering byte's reply
    auto hear = [&](double ready) {
        if (tick_us == 0) return ready;
        return phase_us + std::max(0.0, std::ceil((ready - phase_us) / tick_us - 1e-9)) * tick_us;
    };
    for (const Bytes &bytes : call.bytes) {
        for (int i = 0; i < bytes.count; i++) {
            double send = uart_free;
            if (!one_write && heard.size() >= 2) send = std::max(send, heard[heard.size() - 2]);
            uart_free = send + character_us;
            double start = std::max(uart_free, chip_free);
            chip_free = start + work_us(bytes.kind);
            if (bytes.kind == Byte::Silent) continue;
            reply_uart_free = std::max(chip_free, reply_uart_free) + character_us;
            heard.push_back(hear(reply_uart_free));
        }
    }
    return heard.empty() ? 0 : heard.back() / 1000.0;
}

// The least a call takes. The tick that brought the reply before it is
// at 0; a program's wait of W ms then puts the call that far past it, so its
// first tick comes W mod the period before the next whole period; after a
// driver's wait it is taken at the best phase.
double call_least_ms(const WaitingCall &call, int rate, int latency_ms) {
    if (call.at_power_on_rate) rate = chip::POWER_ON_RATE;
    if (latency_ms == 0) return call_ms(call, rate, latency_ms, 0);
    const double tick_us = latency_ms * 1000.0;
    if (call.wait_before_ms >= 0) {
        int past_tick_ms = call.wait_before_ms % latency_ms;
        return call_ms(call, rate, latency_ms, (latency_ms - past_tick_ms) * 1000.0);
    }
    constexpr int PHASES = 256;
    double least = call_ms(call, rate, latency_ms, tick_us);
    for (int k = 0; k < PHASES; k++) least = std::min(least, call_ms(call, rate, latency_ms, tick_us * k / PHASES));
    return least;
}

// The floor of the pass: the program's and the driver's waits, and the least
// of each of the program's own waiting calls at the rate in use.
double least_ms(const Pass &pass, int latency_ms) {
    double calls_ms = 0;
    for (const WaitingCall &call : PASS_CALLS) calls_ms += call.count * call_least_ms(call, pass.trace.rate, latency_ms);
    return PROGRAM_WAITS_MS + driver_waits_ms(pass.trace.rate) + calls_ms;
}

void print_pass(int latency_ms, int rate, const Pass &pass, int waiting_calls) {
    if (pass.span_us < 0) {
        std::printf("latency %2d ms, rate %s: no figures from the emulator\n", latency_ms, rate_name(rate).c_str());
        return;
    }
    const TraceFigures &trace = pass.trace;
    double wall_ms = static_cast<double>(pass.span_us) / 1000.0;
    double least = least_ms(pass, latency_ms);
    double waits = PROGRAM_WAITS_MS + driver_waits_ms(trace.rate);
    std::printf("latency %2d ms, rate %s %6d bit/s: %.2f round trips per waiting call (%d/%d), %lld bytes to the "
                "chip, %lld back (%lld lost); pass 2: %.1f ms wall time, least %.1f ms (%.0f of waits + %.1f for "
                "the %d calls): %.3f of it (goal: within %s)\n",
                latency_ms, rate_name(rate).c_str(), trace.rate, static_cast<double>(trace.round_trips) / waiting_calls,
                trace.round_trips, waiting_calls, pass.to_chip, pass.from_chip, pass.lost, wall_ms, least, waits,
                least - waits, waiting_calls, wall_ms / least, latency_ms == 0 ? "1.05" : "1.1");
    std::printf("    set-up %.1f ms (round trips: %d, discards: %d); waiting for replies %.1f ms, %.1f ms per waiting "
                "call; pass 1 (the detection, one device listed): %.1f ms wall time, %lld bytes to the chip\n",
                trace.setup_ms, trace.setup_round_trips, trace.discards, trace.reply_waits_ms,
                trace.reply_waits_ms / waiting_calls, static_cast<double>(pass.first_span_us) / 1000.0,
                pass.first_to_chip);
}

// ---- Through a network serial server ----

// The least for a pass over a link without a latency timer: the program's
// and the driver's waits, the chip's work and UART time, and one measured
// round trip per waiting call.
void print_network_pass(const char *name, const Pass &pass, int waiting_calls) {
    if (pass.span_us < 0) {
        std::printf("%s: no figures from the emulator\n", name);
        return;
    }
    double wall_ms = static_cast<double>(pass.span_us) / 1000.0;
    double least = least_ms(pass, 0) + waiting_calls * pass.round_trip_ms;
    std::printf("%-24s rate %6d bit/s, round trip %.2f ms: %.2f round trips per waiting call (%d/%d); pass 2: %.1f "
                "ms wall time, least %.1f ms: %.3f of it (goal: within 1.1); set-up %.1f ms\n",
                name, pass.trace.rate, pass.round_trip_ms,
                static_cast<double>(pass.trace.round_trips) / waiting_calls, pass.trace.round_trips, waiting_calls,
                wall_ms, least, wall_ms / least, pass.trace.setup_ms);
}

// ---- Searches ----

// count plain devices with ROM numbers that pass the driver's check: family
// 10, a serial number from the index, and the CRC8 of the first seven bytes.
std::string plain_devices(int count) {
    std::string text = "[[adapter]]\nport = 3\n";
    for (int i = 0; i < count; i++) {
        uint8_t rom[8] = {0x10, static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>((i * 37 + 11) & 0xFF)};
        rom[7] = rom::crc8(rom, 7);
        char words[40];
        std::snprintf(words, sizeof words, "%02X %02X %02X %02X %02X %02X %02X %02X", rom[0], rom[1], rom[2], rom[3],
                      rom[4], rom[5], rom[6], rom[7]);
        text += std::string("[[adapter.device]]\nrom = \"") + words + "\"\nkind = \"plain\"\n";
    }
    return text;
}

// The serial bytes of a pass after its set-up: the searches, up to the next
// pass's master reset. The pass's last search, after the last device, sends
// nothing. The second pass, after a short set-up, and the first, after the
// detection, where every device is new (on a line that has spoilt a search,
// each new device would cost a second search step).
void print_search(int devices) {
    Run run = run_program("[sim]\nbus_time = false\n" + plain_devices(devices), 115200, "ow found on com3\n", 3);
    TraceFigures first = count_trace(trace_session(run.trace, 1));
    TraceFigures search = count_trace(trace_session(run.trace, 2));
    std::printf("search of %3d devices: %.2f bytes to the chip and %.2f back per device found (goal: at most 24 "
                "each way); in the first pass: %.2f and %.2f\n",
                devices, static_cast<double>(search.pass_to_chip) / devices,
                static_cast<double>(search.pass_from_chip) / devices,
                static_cast<double>(first.pass_to_chip) / devices, static_cast<double>(first.pass_from_chip) / devices);
}

}  // namespace

int main() {
    const int waiting_calls = waiting_calls_of_pass();
    std::map<std::pair<int, int>, Pass> passes;
    std::printf("a pass with its one-shot report: the program's second pass (its first, before the sensor is on "
                "the network, detects the chip; a later pass's set-up is short), from its master reset to its last "
                "reply\n");
    std::printf("least = %.0f ms of the program's waits + the driver's set-up waits (5 ms after the reset byte less "
                "its character, 2 ms before a rate switch) + for each of the %d waiting calls (the program's own, and the set-up) the "
                "time of its bytes' UART characters and the chip's work on them, sent by a host that keeps to the "
                "chip's one-byte buffer (at 115200 bit/s an answering byte only once the reply two before it is "
                "heard), each reply heard on the next tick of latency_ms, the ticks falling after the program's waits as their lengths put them\n",
                PROGRAM_WAITS_MS, waiting_calls);
    for (int latency_ms : LATENCIES_MS) {
        for (int rate : RATES) {
            auto key = std::make_pair(latency_ms, rate);
            if (passes.count(key) == 0) passes[key] = measure_pass(latency_ms, rate);
            print_pass(latency_ms, rate, passes[key], waiting_calls);
        }
    }
    std::printf("the same pass through ser2net on the loopback interface (RFC 2217), against the local terminal; "
                "least = the waits and the emulator's UART and 1-Wire time as above + the measured round trip per "
                "waiting call\n");
    print_network_pass("local terminal:", measure_pass(0, CHOSEN), waiting_calls);
    print_network_pass("ser2net, RFC 2217:", measure_pass(0, CHOSEN, Path::Ser2net), waiting_calls);
    print_network_pass("ser2net, 115200 forced:", measure_pass(0, 115200, Path::Ser2net), waiting_calls);
    for (int devices : {10, 100}) print_search(devices);
    return 0;
}
