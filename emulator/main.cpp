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

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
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

// The exit code of a wrong command line or description.
constexpr int USAGE_ERROR = 2;

void on_stop(int /*signal*/) { stop_requested = 1; }
void on_report(int /*signal*/) { report_requested = 1; }

struct Options {
    std::string links;
    std::string stats;
    std::string network;
    bool watch_stdin = false;
};

// What is wrong with a command line that CLI11 took but left words of: the
// first word it could not place.
std::string unplaced(const std::string &word) {
    if (!word.empty() && word[0] == '-') return "unknown option '" + word + "'";
    return "unexpected argument '" + word + "': one network description at most";
}

// Reads the command line into options: nothing when the emulator is to run;
// otherwise the exit code, once --help or --version has answered or the
// mistake has been named on one line.
std::optional<int> parse_options(int argc, char **argv, Options &options) {
    CLI::App app{"", "onewire-emulator"};
    app.footer("Plays a serial 1-Wire adapter on one pseudo-terminal per adapter of the network description;\n"
               "without a file, the default simulated network.");
    // Words it cannot place are named below, as this command has always named them.
    app.allow_extras();
    app.add_option("--links", options.links,
                   "keep a link DIR/COMn to the terminal of every adapter (DIR made when missing)")
        ->type_name("DIR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--stats", options.stats, "write the figures of every adapter and session to FILE at exit and on "
                                             "SIGUSR1")
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--watch-stdin", options.watch_stdin, "also end when standard input closes");
    app.add_option("NETWORK.toml", options.network, "the network description")->type_name("");
    app.set_version_flag("--version", std::string("onewire-emulator ") + SENSORTEST_VERSION);
    // "usage: onewire-emulator ...", as the other tools print it.
    app.get_formatter()->label("Usage", "usage");
    std::string wrong;
    try {
        app.parse(argc, argv);
        if (app.remaining_size() == 0) return std::nullopt;
        wrong = unplaced(app.remaining().front());
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion &version) {
        return app.exit(version);
    } catch (const CLI::ArgumentMismatch &) {
        // An option takes the next word as its value whatever it is, so only
        // the last word can lack one.
        std::string last = argv[argc - 1];
        wrong = last.substr(0, last.find('=')) + " needs a value";
    } catch (const CLI::ParseError &error) {
        wrong = error.what();
    }
    std::fprintf(stderr, "onewire-emulator: %s; see --help\n", wrong.c_str());
    return USAGE_ERROR;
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

int emulator_main(int argc, char **argv) {
    Options options;
    if (std::optional<int> answered = parse_options(argc, argv, options)) return *answered;
    std::string error;
    emulator::EmulatorConfig config;
    bool loaded = options.network.empty()
                      ? emulator::parse_emulator_config(devices::DEFAULT_NETWORK, "default network", config, error)
                      : emulator::load_emulator_config(options.network, config, error);
    if (!loaded) {
        std::fprintf(stderr, "onewire-emulator: %s\n", error.c_str());
        return USAGE_ERROR;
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
    if (outcome::Done started = server.start(); !started) {
        std::fprintf(stderr, "onewire-emulator: %s\n", started.reason().c_str());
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

}  // namespace

int main(int argc, char **argv) {
    try {
        return emulator_main(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "onewire-emulator: %s\n", error.what());
        return 1;
    }
}
