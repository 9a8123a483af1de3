// onewire-emulator: the serial 1-Wire adapter on one pseudo-terminal per
// adapter of a network description, in front of the simulated network's
// devices. Prints "COMn /dev/pts/N" per adapter, then "ready"; runs until
// SIGTERM or SIGINT (or, with --watch-stdin, until standard input closes);
// SIGUSR1 prints the figures so far.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/config.h"
#include "emulator/figures.h"
#include "emulator/pty_server.h"
#include "emulator/serial_config.h"

namespace {

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t report_requested = 0;

// The most favourable scheduling priority a process may ask for.
constexpr int HIGHEST_PRIORITY = -20;

void on_stop(int /*signal*/) { stop_requested = 1; }
void on_report(int /*signal*/) { report_requested = 1; }

const char *const USAGE =
    "usage: onewire-emulator [--links DIR] [--stats FILE] [--watch-stdin] [NETWORK.toml]\n"
    "       onewire-emulator --help | --version\n"
    "  --links DIR    keep a link DIR/COMn to the terminal of every adapter (DIR made when missing)\n"
    "  --stats FILE   write the figures of every adapter and session to FILE at exit and on SIGUSR1\n"
    "  --watch-stdin  also end when standard input closes\n"
    "  --help         print this text and exit\n"
    "  --version      print the version and exit\n"
    "Without a file, the default simulated network.\n";

struct Options {
    std::string links;
    std::string stats;
    std::string network;
    bool watch_stdin = false;
};

// Every option: its name, and the member its value goes to, or the flag it
// sets when it takes no value.
struct OptionEntry {
    const char *name;
    std::string Options::*value;
    bool Options::*flag;
};

const OptionEntry OPTIONS[] = {
    {"--links", &Options::links, nullptr},
    {"--stats", &Options::stats, nullptr},
    {"--watch-stdin", nullptr, &Options::watch_stdin},
};

const OptionEntry *option_named(const std::string &name) {
    for (const OptionEntry &option : OPTIONS)
        if (name == option.name) return &option;
    return nullptr;
}

// Reads the command line into options; false with what is wrong in error.
bool parse_options(int argc, char **argv, Options &options, std::string &error) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (const OptionEntry *option = option_named(arg)) {
            if (option->flag != nullptr) {
                options.*option->flag = true;
                continue;
            }
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            options.*option->value = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option '" + arg + "'";
            return false;
        } else if (!options.network.empty()) {
            error = "unexpected argument '" + arg + "': one network description at most";
            return false;
        } else {
            options.network = arg;
        }
    }
    return true;
}

// Totals on standard error; totals and sessions in the stats file.
void report(emulator::PtyServer &server, const Options &options) {
    std::string totals;
    std::string full;
    for (int port : server.ports()) {
        const emulator::Chip &chip = server.chip(port);
        totals += emulator::chip_report(port, chip.totals(), chip.sessions(), false);
        full += emulator::chip_report(port, chip.totals(), chip.sessions(), true);
    }
    std::fputs(totals.c_str(), stderr);
    if (options.stats.empty()) return;
    if (std::FILE *file = std::fopen(options.stats.c_str(), "w")) {
        std::fputs(full.c_str(), file);
        std::fclose(file);
    } else {
        std::fprintf(stderr, "onewire-emulator: cannot write %s: %s\n", options.stats.c_str(), std::strerror(errno));
    }
}

void print_line(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Blocks the signals the emulator handles, so that they only arrive while it
// waits: the mask to wait with comes back in wait_mask.
void catch_signals(sigset_t &wait_mask) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = on_report;
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGUSR1);
    sigprocmask(SIG_BLOCK, &handled, &wait_mask);
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGUSR1);
}

}  // namespace

int main(int argc, char **argv) {
    // Alone on the command line, --help and --version answer on standard
    // output and end at once.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("onewire-emulator %s\n", SENSORTEST_VERSION);
        return 0;
    }
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "onewire-emulator: %s\n", error.c_str());
        std::fputs(USAGE, stderr);
        return 2;
    }
    emulator::EmulatorConfig config;
    bool loaded = options.network.empty()
                      ? emulator::parse_emulator_config(devices::DEFAULT_NETWORK, "default network", config, error)
                      : emulator::load_emulator_config(options.network, config, error);
    if (!loaded) {
        std::fprintf(stderr, "onewire-emulator: %s\n", error.c_str());
        return 2;
    }

    sigset_t wait_mask;
    catch_signals(wait_mask);
#ifdef __linux__
    // Replies are due to the microsecond: no timer slack on the waits.
    prctl(PR_SET_TIMERSLACK, 1UL);
#endif
    // A pseudo-terminal carries no rate with its bytes: the rate each was
    // sent at is read from the terminal's settings soon after it comes, and
    // an emulator left waiting for a processor while the host sends one byte
    // at another rate and changes back misreads it. A chip keeps its own
    // time, so the emulator asks to come first when it may (silently kept
    // as it is otherwise).
    setpriority(PRIO_PROCESS, 0, HIGHEST_PRIORITY);
    emulator::PtyServer server(config, options.links, print_line);
    if (!server.start(error)) {
        std::fprintf(stderr, "onewire-emulator: %s\n", error.c_str());
        return 1;
    }
    if (options.watch_stdin) server.watch_input(STDIN_FILENO);
    print_line("ready");
    while (stop_requested == 0 && !server.input_closed()) {
        server.step(&wait_mask);
        if (report_requested != 0) {
            report_requested = 0;
            report(server, options);
        }
    }
    report(server, options);
    return 0;
}
