// The Windows program with the open serial driver (bin/serial) under Wine
// against the adapter emulator, whose terminals a COM port of the tests' Wine
// prefix reaches: the same transcripts as the POSIX program with the serial
// driver against the same emulator, once line ends and the degree sign are
// brought to one form.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "devices/config.h"
#include "tests/support/emulator_runner.h"
#include "tests/support/network_server.h"
#include "tests/support/program_runner.h"
#include "tests/support/scenario_text.h"
#include "tests/support/wine_serial.h"

namespace {

using namespace scenario;

const std::string SENSOR = "A2 01 02 03 04 05 06 82";

// A run on an emulator stops once its output file holds options.kill_when
// (options.kill_when_times times); with no text it ends by itself.
void stop_in_file(const EmulatorRun &emulator, ProgramOptions &options) {
    if (!options.kill_when.empty()) options.stdout_file = emulator.dir() + "/out.txt";
}

ProgramRun with_output_of_file(ProgramRun run, const ProgramOptions &options) {
    if (!options.kill_when.empty()) run.out = file_text(options.stdout_file);
    return run;
}

// The POSIX program with the serial driver on a fresh emulator of config,
// with what options say of its stop, input and extra variables (ONEWIRE_BAUD,
// say).
ProgramRun posix_run(const std::string &config, ProgramOptions options = {}) {
    EmulatorRun emulator(config);
    EXPECT_TRUE(emulator.ready());
    stop_in_file(emulator, options);
    options.executable = serial_program_path();
    for (const auto &[name, value] : emulator.environment()) options.environment.emplace(name, value);
    return with_output_of_file(run_program(options), options);
}

// The Windows program with the serial driver on a fresh emulator of config,
// as above: COM1 to COM20 of the prefix are linked to the emulator's links
// (those of ports without an adapter never exist), so that a terminal the
// emulator makes anew after an unplug is found on the same port.
ProgramRun windows_run(const std::string &config, ProgramOptions options = {}) {
    EmulatorRun emulator(config);
    EXPECT_TRUE(emulator.ready());
    std::map<int, std::string> ports;
    for (int port = 1; port <= 20; port++) ports[port] = emulator.link(port);
    wine_serial::link_ports(ports);
    options.kill_when = windows_form(options.kill_when);
    stop_in_file(emulator, options);
    options.environment["WIRESIM_CONFIG"] = "";
    return with_output_of_file(wine_serial::run(options, wine_serial::windows_bin() + "/serial/sensortest.exe"), options);
}

// What the simulated driver prints for config (the program ends when the
// simulated network says so).
std::string simulated_transcript(const std::string &config) {
    ProgramOptions options;
    options.config = config;
    ProgramRun simulated = run_program(options);
    EXPECT_EQ(simulated.exit_code, 0) << simulated.err;
    return simulated.out;
}

class WindowsSerialProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(wine_serial::prepare()) << "no Wine prefix for the serial tests"; }
};

// Each network's transcript with the simulated driver is where both runs are
// stopped; up to there the Windows run prints what the POSIX run prints.
TEST_F(WindowsSerialProgram, TranscriptsEqualThePosixSerialDriversOnTheSameEmulator) {
    const struct {
        const char *name;
        std::string config;
        std::map<std::string, std::string> variables;
    } cases[] = {
        {"two plain devices, pass after pass",
         exit_after(4) + adapter_on(3) + plain_device("28 11 22 33 44 55 66 56") + plain_device("10 AA 00 00 00 00 00 68"),
         {}},
        {"two plain devices at 9600 bit/s, on COM12",
         exit_after(14) + adapter_on(12) + plain_device("28 11 22 33 44 55 66 56") + plain_device("10 AA 00 00 00 00 00 68"),
         {{"ONEWIRE_BAUD", "9600"}}},
        {"one-shot report", exit_after(4) + adapter_on(3) + sensor_device(SENSOR, 101325, 215, "present_until = 1\n"), {}},
        {"one-shot report with negative values and CRC retries",
         exit_after(4) + adapter_on(3) +
             sensor_device(SENSOR, 98765, -52, "present_until = 1\nfaults = { crc_wrong = [1, 3, 4] }\n"),
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = simulated_transcript(c.config);
        ASSERT_FALSE(expected.empty());
        ProgramOptions options;
        options.kill_when = expected;
        options.environment = c.variables;
        ProgramRun posix = posix_run(c.config, options);
        ProgramRun windows = windows_run(c.config, options);
        EXPECT_FALSE(posix.timed_out);
        EXPECT_FALSE(windows.timed_out) << normalised(windows.out);
        EXPECT_EQ(posix.out.substr(0, expected.size()), expected);
        EXPECT_EQ(normalised(windows.out).substr(0, expected.size()), posix.out.substr(0, expected.size()));
        EXPECT_NE(windows.out.find("\r\n"), std::string::npos);
        EXPECT_EQ(windows.err, "");
    }
}

// The same through a network serial server (ser2net on loopback ports), over
// RFC 2217 and raw TCP, with Winsock under Wine.
TEST_F(WindowsSerialProgram, ThroughANetworkSerialServerTheTranscriptIsTheSimulatedDrivers) {
    const std::string config = exit_after(4) + adapter_on(3) + sensor_device(SENSOR, 101325, 215, "present_until = 1\n") +
                               plain_device("28 11 22 33 44 55 66 56");
    std::string expected = simulated_transcript(config);
    ASSERT_FALSE(expected.empty());
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw TCP" : "RFC 2217");
        EmulatorRun emulator(config);
        ASSERT_TRUE(emulator.ready());
        Ser2netRun server(emulator.link(3), emulator.dir());
        ASSERT_TRUE(server.ready());
        wine_serial::link_ports({});
        ProgramOptions options;
        options.kill_when = windows_form(expected);
        stop_in_file(emulator, options);
        options.environment["WIRESIM_CONFIG"] = "";
        options.environment["ONEWIRE_COM3"] = raw ? server.raw_address() : server.rfc2217_address();
        ProgramRun windows = wine_serial::run(options, wine_serial::windows_bin() + "/serial/sensortest.exe");
        std::string out = file_text(options.stdout_file);
        EXPECT_FALSE(windows.timed_out) << normalised(out);
        EXPECT_EQ(normalised(out).substr(0, expected.size()), expected);
        EXPECT_EQ(windows.err, "");
    }
}

// What the Windows serial driver says once after a scan that found no
// adapter, with no COM port mapped.
const std::string NO_ADAPTER_HINT =
    "serial driver: no adapter answered on COM1 to COM20; COMn is \\\\.\\COM1 for COM1, \\\\.\\COM2 for COM2 and so "
    "on, unless ONEWIRE_COMn names its device (ONEWIRE_COM3=\\\\.\\COM7) or a network serial server "
    "(rfc2217://HOST:PORT, socket://HOST:PORT); more in README.txt, one folder up from the program\n";

TEST_F(WindowsSerialProgram, WithNoAdapterItTriesTwentyPortsReadsANumberAndExits) {
    // COM3: a terminal with no chip behind it, which never answers.
    std::string config = QUICK + adapter_on(3, "[adapter.serial]\nchip = false\n");
    ProgramOptions options;
    options.input = "7\n";
    ProgramRun posix = posix_run(config, options);
    ProgramRun windows = windows_run(config, options);
    EXPECT_EQ(posix.out, errors_up_to(20));
    EXPECT_EQ(normalised(windows.out), posix.out);
    EXPECT_EQ(windows.exit_code, posix.exit_code);
    EXPECT_EQ(normalised(windows.err), NO_ADAPTER_HINT);
}

// Numbers in a line, each one replaced by #, and the numbers themselves.
std::string without_numbers(const std::string &line, std::vector<double> &numbers) {
    static const std::regex number("-?[0-9]+\\.[0-9]+");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), number); it != std::sregex_iterator(); ++it)
        numbers.push_back(std::stod(it->str()));
    return std::regex_replace(line, number, "#");
}

TEST_F(WindowsSerialProgram, TheDefaultNetworkGivesTheSameReport) {
    // Up to the end of the one-shot report; the measured values drift and
    // carry noise, so they are compared as numbers close to each other.
    ProgramOptions stop;
    stop.kill_when = "md 2868\n";
    std::vector<std::string> posix = lines_of(posix_run(devices::DEFAULT_NETWORK, stop).out);
    std::vector<std::string> windows = lines_of(normalised(windows_run(devices::DEFAULT_NETWORK, stop).out));
    // The two error lines, the pass's three, the report and the calibration.
    const size_t report_lines = 17;
    ASSERT_GE(posix.size(), report_lines);
    ASSERT_GE(windows.size(), report_lines);
    posix.resize(report_lines);
    windows.resize(report_lines);
    EXPECT_EQ(windows.back(), "md 2868");
    for (size_t i = 0; i < posix.size(); i++) {
        std::vector<double> a, b;
        EXPECT_EQ(without_numbers(windows[i], a), without_numbers(posix[i], b));
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); k++) EXPECT_NEAR(a[k], b[k], 0.2) << windows[i] << " / " << posix[i];
    }
}

// The lines with each run of the same line one after another kept once.
std::vector<std::string> without_repeats(const std::vector<std::string> &lines) {
    std::vector<std::string> kept;
    for (const std::string &line : lines)
        if (kept.empty() || kept.back() != line) kept.push_back(line);
    return kept;
}

TEST_F(WindowsSerialProgram, AnUnpluggedAdapterGivesErrorLinesUntilItIsBack) {
    // Unplugged at the third set-up, back on a new terminal a second later;
    // stopped at the third pass that finds the device. How many error passes
    // fit into that second depends on the machine.
    std::string config = QUICK + adapter_on(3, "[adapter.serial]\nunplug_after_detections = 2\nreplug_after_s = 1\n") +
                         plain_device("28 11 22 33 44 55 66 56");
    const std::string pass = "ow found on com3\n5666554433221128\n";
    ProgramOptions stop;
    stop.kill_when = pass;
    stop.kill_when_times = 3;
    ProgramRun posix = posix_run(config, stop);
    ProgramRun windows = windows_run(config, stop);
    EXPECT_FALSE(posix.timed_out);
    EXPECT_FALSE(windows.timed_out) << "no recovery: " << normalised(windows.out);
    // Both passes, one or more error lines, the pass again (and whatever came
    // before the program stopped).
    std::vector<std::string> expected = lines_of(errors_up_to(2) + pass + pass + "ERROR com3\n" + pass);
    for (const std::string &out : {posix.out, normalised(windows.out)}) {
        std::vector<std::string> kept = without_repeats(lines_of(out));
        kept.resize(std::min(kept.size(), expected.size()));
        EXPECT_EQ(kept, expected) << out;
    }
    EXPECT_EQ(windows.err, "");
}

// What a trace holds that timing cannot change: between one rate change,
// break or failure and the next, the bytes sent and the bytes received, each
// run together ("COM3 > C1 E1 ...", "COM3 < CD ..."). How the driver splits
// them into writes and reads follows how early the replies come (the pacing
// at 115200 bit/s lets more bytes go once a reply is late), and what a
// discard drops depends on when it ran. The echo of a rate switch reaches
// the host before or after the host has changed its own rate (76, or 2C
// heard at the old rate), as the two processes' timing has it: it is left out.
std::vector<std::string> trace_exchanges(const std::string &trace) {
    std::vector<std::string> exchanges;
    std::string sent, received;
    bool after_rate_switch = false;
    auto end_segment = [&]() {
        if (!sent.empty()) exchanges.push_back("COM3 >" + sent);
        if (!received.empty()) exchanges.push_back("COM3 <" + received);
        sent.clear();
        received.clear();
    };
    for (const std::string &line : lines_of(normalised(trace))) {
        size_t date_end = line.find(' ');
        size_t time_end = date_end == std::string::npos ? date_end : line.find(' ', date_end + 1);
        std::string exchange = time_end == std::string::npos ? line : line.substr(time_end + 1);
        if (exchange.find("(discarded)") != std::string::npos) continue;
        if (exchange.rfind("COM3 > ", 0) == 0) {
            sent += exchange.substr(6);
        } else if (exchange.rfind("COM3 < ", 0) == 0) {
            std::string bytes = exchange.substr(6);
            if (after_rate_switch && received.empty() && (bytes == " 76" || bytes == " 2C")) continue;
            received += bytes;
        } else {
            end_segment();
            exchanges.push_back(exchange);
            after_rate_switch = exchange == "COM3 rate 115200 bit/s";
        }
    }
    end_segment();
    return exchanges;
}

TEST_F(WindowsSerialProgram, TheTraceHoldsTheSameExchangesAsOnPosix) {
    std::string config =
        exit_after(5) + adapter_on(3) + plain_device("28 11 22 33 44 55 66 56") + plain_device("10 AA 00 00 00 00 00 68");
    std::string expected = simulated_transcript(config);
    std::string dir = scratch_dir();
    // The rate forced, so that both take the same whatever their links' round trips.
    ProgramOptions options;
    options.kill_when = expected;
    options.environment = {{"ONEWIRE_TRACE", dir + "/posix.txt"}, {"ONEWIRE_BAUD", "115200"}};
    posix_run(config, options);
    options.environment["ONEWIRE_TRACE"] = "Z:" + dir + "/windows.txt";
    windows_run(config, options);
    std::vector<std::string> posix = trace_exchanges(file_text(dir + "/posix.txt"));
    std::vector<std::string> windows = trace_exchanges(file_text(dir + "/windows.txt"));
    // Both runs were stopped at some point after their third session: each
    // is cut at its last master reset, before which every session is whole.
    for (std::vector<std::string> *exchanges : {&posix, &windows}) {
        auto last_reset = std::find(exchanges->rbegin(), exchanges->rend(), "COM3 rate 4800 bit/s");
        if (last_reset != exchanges->rend()) exchanges->erase(last_reset.base() - 1, exchanges->end());
    }
    size_t common = std::min(posix.size(), windows.size());
    EXPECT_GE(std::count(windows.begin(), windows.begin() + static_cast<long>(common), "COM3 rate 4800 bit/s"), 3);
    posix.resize(common);
    windows.resize(common);
    EXPECT_EQ(windows, posix);
    std::filesystem::remove_all(dir);
}

// A port another program holds is named once on standard error, with the
// system's reason, and is an error line like any port without an adapter.
TEST_F(WindowsSerialProgram, ABusyPortIsNamedOnceAndItsPortIsAnError) {
    EmulatorRun emulator(QUICK + adapter_on(3) + plain_device("28 11 22 33 44 55 66 56"));
    ASSERT_TRUE(emulator.ready());
    wine_serial::link_ports({{3, emulator.link(3)}});
    wine_serial::PortScript holder({"open", "0", "\\\\.\\COM3", "sleep", "60000"});
    ASSERT_TRUE(holder.wait_for("open ok"));
    ProgramOptions options;
    options.input = "1\n";
    options.environment["WIRESIM_CONFIG"] = "";
    ProgramRun run = wine_serial::run(options, wine_serial::windows_bin() + "/serial/sensortest.exe");
    EXPECT_EQ(normalised(run.out), errors_up_to(20));
    const std::string told = normalised(run.err);
    ASSERT_GE(told.size(), NO_ADAPTER_HINT.size()) << run.err;
    const std::string hint = told.substr(told.size() - NO_ADAPTER_HINT.size());
    EXPECT_TRUE(std::regex_match(told.substr(0, told.size() - hint.size()),
                                 std::regex("serial driver: cannot open COM3 \\(\\\\\\\\\\.\\\\COM3\\): [^\n]+\n")))
        << run.err;
    EXPECT_EQ(hint, NO_ADAPTER_HINT) << "no port is mapped";
    EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
