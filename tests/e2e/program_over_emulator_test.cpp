// The real program with the serial driver against the adapter emulator: the
// same transcripts as with the simulated driver on the same network, and what
// a user sees when the adapter is unplugged, busy, out of reach or faulty.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/emulator_runner.h"
#include "tests/support/program_runner.h"
#include "tests/support/scenario_text.h"

namespace {

using namespace scenario;

const std::string SENSOR = "A2 01 02 03 04 05 06 82";

// The serial program on the emulator's terminals, with what options say of
// its input, clock, time limit and stop: stopped once its output holds
// options.kill_when (options.kill_when_times times), or on its own when that
// is empty. Its executable, variables and output file are the emulator's.
ProgramRun run_serial(const EmulatorRun &emulator, ProgramOptions options) {
    options.executable = serial_program_path();
    options.environment = emulator.environment();
    if (!options.kill_when.empty()) options.stdout_file = emulator.dir() + "/out.txt";
    ProgramRun run = run_program(options);
    if (!options.kill_when.empty()) run.out = file_text(options.stdout_file);
    return run;
}

// Each network, run by the program with the simulated driver until the
// simulator ends it, then with the serial driver on the emulator of the same
// network: the serial run's output begins with the simulated run's.
struct SameNetwork {
    const char *name;
    std::string config;
    bool fast;  // the serial run and the emulator under libfaketime
};

void PrintTo(const SameNetwork &network, std::ostream *out) { *out << network.name; }

// A one-shot report, then passes over a plain device, on an adapter whose
// link and chip the serial table describes.
std::string one_shot_behind(const std::string &serial) {
    return exit_after(4) + adapter_on(3, "[adapter.serial]\n" + serial) +
           sensor_device(SENSOR, 101325, 215, "present_until = 1\n") + plain_device("28 11 22 33 44 55 66 56");
}

class SerialTranscript : public testing::TestWithParam<SameNetwork> {};

TEST_P(SerialTranscript, EqualsTheSimulatedDriversOnTheSameNetwork) {
    const SameNetwork &c = GetParam();
    // The simulated driver's transcript, in virtual time, whatever the
    // serial run's clock.
    ProgramRun simulated = run_program({in_virtual_time(c.config)});
    ASSERT_EQ(simulated.exit_code, 0) << simulated.err;
    ASSERT_NE(simulated.out.find("ow found on com"), std::string::npos);
    EmulatorRun emulator(c.config, c.fast);
    ASSERT_TRUE(emulator.ready());
    ProgramOptions serial_options;
    serial_options.kill_when = simulated.out;
    serial_options.faketime = c.fast;
    ProgramRun serial = run_serial(emulator, serial_options);
    EXPECT_FALSE(serial.timed_out);
    // On a mismatch the chip's figures say what it made of each session: a
    // master reset it missed shows as one session with two passes' bytes.
    EXPECT_EQ(serial.out.substr(0, simulated.out.size()), simulated.out) << "the emulator's figures:\n"
                                                                           << emulator.stop();
    // Standard error too, up to where the serial run was stopped: the same
    // stretches of unread samples, with the same reasons.
    EXPECT_EQ(serial.err, simulated.err.substr(0, serial.err.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Networks, SerialTranscript,
    testing::Values(
        SameNetwork{"TwoPlainDevicesPassAfterPass",
                    exit_after(6) + adapter_on(3) + plain_device("28 11 22 33 44 55 66 56") +
                        plain_device("10 AA 00 00 00 00 00 68"),
                    false},
        SameNetwork{"DevicesPluggedInLaterAndGone",
                    exit_after(6) + adapter_on(4) +
                        plain_device("28 11 22 33 44 55 66 56", "present_from = 2\npresent_until = 4\n") +
                        plain_device("0F 00 00 00 00 00 00 42"),
                    false},
        // In real time: the adapter counts the openings by their master
        // resets, and the emulator tells a master reset by the rate it reads
        // on the terminal while the host holds 4800 bit/s for the reset
        // byte, 5 ms. Under the time-faking preload those 5 ms are 50 ns,
        // which only an emulator that happens to be on a processor then
        // meets: on a busy machine it now and then missed one, and the
        // program printed a fourth error line. 5 ms a busy machine meets.
        SameNetwork{"AnAdapterAwayForSomeOpeningsGivesErrorLinesUntilItIsBack",
                    exit_after(8) + adapter_on(3, "unplug_after = 2\nunplug_for = 3\n") +
                        plain_device("28 11 22 33 44 55 66 56"),
                    false},
        SameNetwork{"OneShotReport",
                    exit_after(4) + adapter_on(3) + sensor_device(SENSOR, 101325, 215, "present_until = 1\n"), false},
        SameNetwork{"OneShotReportWithNegativeValuesAndCrcRetries",
                    exit_after(4) + adapter_on(3) +
                        sensor_device(SENSOR, 98765, -52, "present_until = 1\nfaults = { crc_wrong = [1, 3, 4] }\n"),
                    false},
        SameNetwork{"ASensorThatIgnoresSomeSelections",
                    exit_after(4) + adapter_on(3) +
                        sensor_device(SENSOR, 101325, 215,
                                      "present_until = 1\nfaults = { select_fails = [2, 4, 6, 8, 10] }\n"),
                    false},
        SameNetwork{"ASensorThatStopsAnsweringItsSelection",
                    exit_after(4) + adapter_on(3) +
                        sensor_device(SENSOR, 101325, 215, "present_until = 2\nmute_after = 1\n"),
                    true},
        SameNetwork{"TwoSensorsAOneShotAndALoggingRunOnTheFirstPass",
                    exit_after(3) + adapter_on(3) + sensor_device("A2 01 00 00 00 00 00 35", 100000, -52) +
                        sensor_device("A2 02 00 00 00 00 00 6C", 98765, 300),
                    true},
        SameNetwork{"AOneShotThenALoggingRunAtEveryLaterMeeting",
                    exit_after(5) + adapter_on(3) + sensor_device(SENSOR, 101325, 215, "present_until = 2\n") +
                        plain_device("0F 00 00 00 00 00 00 42"),
                    true},
        SameNetwork{"AOneShotThroughAUsbBridgeThatHoldsRepliesFor1ms", one_shot_behind("latency_ms = 1\n"), false},
        SameNetwork{"AOneShotThroughAUsbBridgeThatHoldsRepliesFor16ms",
                    one_shot_behind("latency_ms = 16\nlatency_jitter_ms = 2\n"), false},
        SameNetwork{"AOneShotThroughAUsbBridgeThatHoldsRepliesFor32ms",
                    one_shot_behind("latency_ms = 32\nlatency_jitter_ms = 4\n"), false},
        SameNetwork{"AChipThatTakesTheResetByteAsItsCalibration",
                    one_shot_behind("uncalibrated_low_rate = \"calibration\"\n"), false},
        SameNetwork{"AChipPoweredFromThePortsLines", one_shot_behind("power_up_ms = 30\n"), false},
        SameNetwork{"LoggingSamplesWithCrcRetries",
                    exit_after(4) + adapter_on(3) +
                        sensor_device(SENSOR, 101325, 215, "faults = { crc_wrong = [7, 9, 10] }\n"),
                    true}),
    [](const testing::TestParamInfo<SameNetwork> &info) { return std::string(info.param.name); });

TEST(SerialProgram, WithNoAdapterItTriesTwentyPortsReadsANumberAndExits) {
    EmulatorRun emulator(QUICK + adapter_on(3, "[adapter.serial]\nchip = false\n"));  // COM3: a silent terminal
    ASSERT_TRUE(emulator.ready());
    ProgramOptions options;
    options.input = "7\n";
    ProgramRun run = run_serial(emulator, options);
    EXPECT_EQ(run.out, errors_up_to(20));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
}

std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool decimal(const std::string &word) {
    return word.find('.') != std::string::npos && word.find_first_not_of("-0123456789.,") == std::string::npos;
}

// Measured values drift and carry noise: lines equal but for decimal
// numbers close to each other.
void expect_close_lines(const std::vector<std::string> &got, const std::vector<std::string> &expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); i++) {
        std::vector<std::string> a = words_of(got[i]), b = words_of(expected[i]);
        ASSERT_EQ(a.size(), b.size()) << got[i] << " / " << expected[i];
        for (size_t k = 0; k < a.size(); k++) {
            if (decimal(a[k]) && decimal(b[k]))
                EXPECT_NEAR(std::stod(a[k]), std::stod(b[k]), 0.2) << got[i] << " / " << expected[i];
            else
                EXPECT_EQ(a[k], b[k]) << got[i] << " / " << expected[i];
        }
    }
}

TEST(SerialProgram, TheDefaultNetworkGivesTheSameReport) {
    std::string scratch = scratch_dir();
    ProgramOptions simulated_options;  // the default network
    simulated_options.stdout_file = scratch + "/out.txt";
    simulated_options.kill_when = "md 2868\n";
    simulated_options.timeout_s = 60;
    run_program(simulated_options);
    std::vector<std::string> simulated = lines_of(file_text(simulated_options.stdout_file));
    std::filesystem::remove_all(scratch);
    ASSERT_EQ(simulated.size(), 17u);

    EmulatorRun emulator("");
    ASSERT_TRUE(emulator.ready());
    ProgramOptions serial_options;
    serial_options.kill_when = "md 2868\n";
    serial_options.timeout_s = 60;
    ProgramRun serial = run_serial(emulator, serial_options);
    EXPECT_FALSE(serial.timed_out);
    std::vector<std::string> lines = lines_of(serial.out);
    if (lines.size() > simulated.size()) lines.resize(simulated.size());  // lines printed before it stopped
    expect_close_lines(lines, simulated);
    EXPECT_EQ(serial.err, "");
}

// In real time, as a user meets it: the fast clock would let the rest of a
// logging run go by in a second whether or not the session survived. The
// sensor alone on the network; the logging run's first sample takes the
// chip's reply bytes from about the 209th to the 240th.
const std::string LOGGING_RUN_START = "82060504030201A2\n";

// The first logging line of a run in real time, what the program wrote on
// standard error up to it, and the emulator's totals.
struct RealTimeRun {
    std::string first_sample;
    std::string err;
    std::string totals;
    double seconds = 0;      // from the start to the first logging line
    double cpu_seconds = 0;  // the program's processor time, user and system
};

double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the program in real time until its first logging line; the lines
// before it must be those of the one-shot pass and the logging run's start.
RealTimeRun first_logging_line_in_real_time(const std::string &serial) {
    EmulatorRun emulator(adapter_on(3, "[adapter.serial]\n" + serial) + sensor_device(SENSOR, 101325, 215));
    EXPECT_TRUE(emulator.ready());
    double cpu_before = children_cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    ProgramOptions options;
    options.kill_when = "C  (";
    options.timeout_s = 200;
    ProgramRun run = run_serial(emulator, options);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu_seconds = children_cpu_seconds() - cpu_before;
    EXPECT_FALSE(run.timed_out) << run.out;
    std::string head = errors_up_to(2) + "ow found on com3\n" + LOGGING_RUN_START + "1013.25 hPa, 21.50 \xC2\xB0" "C\n" +
                       CALIBRATION + "ow found on com3\n" + LOGGING_RUN_START;
    EXPECT_EQ(run.out.substr(0, head.size()), head);
    std::vector<std::string> rest = lines_of(run.out.size() > head.size() ? run.out.substr(head.size()) : "");
    return {rest.empty() ? "" : rest.front(), run.err, figures_line_of(emulator.stop(), "COM3 total"), seconds,
            cpu_seconds};
}

// A fault in the first sample costs at most that sample: standard error is
// empty when sample 0 was read, and names sample 0 and sample 1 read again
// when it was not (by the reason of a step of the read).
void expect_at_most_sample_0_named(const RealTimeRun &run) {
    if (is_logging_sample(run.first_sample, {0})) {
        EXPECT_EQ(run.err, "");
        return;
    }
    std::optional<Outage> outage = outage_in(run.err);
    ASSERT_TRUE(outage) << run.err;
    EXPECT_EQ(run.err, outage_lines(3, 0, outage->reason, 1));
    const std::vector<std::string> reasons = {"Access Failed: Could not select device", "Write Byte Failed",
                                              "Block Transfer failed", "CRC Failed"};
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), outage->reason), reasons.end()) << outage->reason;
}

TEST(SerialProgramInRealTime, AnAdapterUnpluggedInALoggingRunIsTakenUpAgainAndTheRunGoesOn) {
    // Unplugged early in the logging run's first sample, back three seconds
    // later: that sample is left out, and a minute later the run goes on
    // with the next one, in the same pass.
    // Standard error names the lost sample, by the selection that an adapter
    // that is away cannot make, and sample 1 read again.
    RealTimeRun run = first_logging_line_in_real_time("unplug_after_replies = 212\nreplug_after_s = 3\n");
    EXPECT_TRUE(is_logging_sample(run.first_sample, {1})) << run.first_sample;
    EXPECT_EQ(run.err, outage_lines(3, 0, "Access Failed: Could not select device", 1));
}

TEST(SerialProgramInRealTime, ASingleLostReplyInALoggingRunCostsAtMostThatSample) {
    RealTimeRun run = first_logging_line_in_real_time("reply_dropped = [212]\n");
    EXPECT_TRUE(is_logging_sample(run.first_sample, {0, 1})) << run.first_sample;
    expect_at_most_sample_0_named(run);
}

// The same behind a USB bridge that holds replies for 16 ms (the driver then
// runs at 9600 bit/s), with a lost and a spoilt reply in the first sample.
TEST(SerialProgramInRealTime, BehindA16msBridgeALostAndASpoiltReplyCostAtMostThatSample) {
    RealTimeRun run =
        first_logging_line_in_real_time("latency_ms = 16\nreply_dropped = [212]\nreply_corrupted = [225]\n");
    EXPECT_TRUE(is_logging_sample(run.first_sample, {0, 1})) << run.first_sample;
    expect_at_most_sample_0_named(run);
    EXPECT_EQ(figure(run.totals, "dropped"), 1);
    EXPECT_EQ(figure(run.totals, "corrupted"), 1);
}

// A peer that floods the line for 20 s from the logging run's first sample
// on: the calls it hits end by their deadlines (the sample is left out at
// worst, and the next one comes a minute after it), the flood is dropped at
// little cost of a core, and the run goes on.
TEST(SerialProgramInRealTime, AFloodingPeerCostsTheCallsItHitsAndLittleOfACore) {
    RealTimeRun run = first_logging_line_in_real_time("flood_after_replies = 212\nflood_for_s = 20\n");
    EXPECT_TRUE(is_logging_sample(run.first_sample, {0, 1})) << run.first_sample;
    expect_at_most_sample_0_named(run);
    // The one-shot pass, the flooded sample, the minute's pause; a call held
    // for the flood's length would add its 20 s.
    EXPECT_LT(run.seconds, 60 + 14) << "the flooded sample took too long";
    EXPECT_LT(run.cpu_seconds, 3.0) << "the program's processor time in " << run.seconds << " s";
}

// Cold starts, each a new program on an adapter with one spoilt or lost
// reply among the first ones, behind a 16 ms USB bridge (at 9600 bit/s: the
// detection's ten, then the first pass's): the adapter is found at the first
// opening every time, and its device listed in the first pass.
TEST(SerialProgram, ASpoiltOrLostReplyAtStartUpDoesNotLoseTheAdapter) {
    for (const char *fault : {"reply_corrupted", "reply_dropped"}) {
        for (int occurrence = 1; occurrence <= 14; occurrence++) {
            SCOPED_TRACE(std::string(fault) + " = [" + std::to_string(occurrence) + "]");
            EmulatorRun emulator(QUICK + adapter_on(3, "[adapter.serial]\nlatency_ms = 16\n" + std::string(fault) +
                                                            " = [" + std::to_string(occurrence) + "]\n") +
                                 plain_device("28 11 22 33 44 55 66 56"));
            ASSERT_TRUE(emulator.ready());
            ProgramOptions options;
            options.kill_when = "5666554433221128\n";
            options.timeout_s = 30;
            ProgramRun run = run_serial(emulator, options);
            EXPECT_FALSE(run.timed_out);
            const std::string found = errors_up_to(2) + "ow found on com3\n5666554433221128\n";
            EXPECT_EQ(run.out.substr(0, found.size()), found);
        }
    }
}

// Search replies with a flipped bit: no line ever names a device that is not
// on the network (a plain device of family 22 would read as a sensor, A2,
// with its bit 7 flipped).
TEST(SerialProgram, SpoiltSearchRepliesNeverNameADeviceThatIsNotThere) {
    const std::vector<std::string> roms = {"22 11 22 33 44 55 66 DD", "28 11 22 33 44 55 66 56",
                                           "10 AA 00 00 00 00 00 68"};
    std::string config = QUICK + adapter_on(3, "[adapter.serial]\nsearch_reply_corrupted = 0.02\nseed = 5\n");
    std::vector<std::string> printed = {"ow found on com3", "ERROR com1", "ERROR com2"};
    for (const std::string &rom : roms) {
        config += plain_device(rom);
        std::string line;
        for (int i = 21; i >= 0; i -= 3) line += rom.substr(static_cast<size_t>(i), 2);
        printed.push_back(line);
    }
    EmulatorRun emulator(config);
    ASSERT_TRUE(emulator.ready());
    ProgramOptions options;
    options.kill_when = "ow found on com3\n";
    options.kill_when_times = 60;
    ProgramRun run = run_serial(emulator, options);
    const std::string &out = run.out;
    EXPECT_FALSE(run.timed_out);
    for (const std::string &line : lines_of(out))
        EXPECT_TRUE(std::find(printed.begin(), printed.end(), line) != printed.end()) << "not on the network: " << line;
    long long corrupted = figure(figures_line_of(emulator.stop(), "COM3 total"), "corrupted");
    EXPECT_GT(corrupted, 0) << "no search reply was spoilt";
}

// ---- Round trips per waiting call, read from the driver's trace ----

// A trace line without its time stamp: "COM3 > C1 E1".
std::vector<std::string> trace_exchanges(const std::string &trace) {
    std::vector<std::string> exchanges;
    for (const std::string &line : lines_of(trace)) {
        size_t date_end = line.find(' ');
        size_t time_end = date_end == std::string::npos ? date_end : line.find(' ', date_end + 1);
        exchanges.push_back(time_end == std::string::npos ? line : line.substr(time_end + 1));
    }
    return exchanges;
}

bool starts_with(const std::string &text, const std::string &head) { return text.compare(0, head.size(), head) == 0; }

// Round trips (a reply read right after a write) outside the openings. An
// opening runs from the master reset (the rate set to 4800 bit/s) to the
// reply of the configuration, whose first write sets the pull-down slew
// (17); the rate reads that measure the link or confirm a rate (0F alone)
// belong to it too.
struct RoundTrips {
    int in_calls = 0;
    int in_openings = 0;
};

RoundTrips round_trips_of(const std::vector<std::string> &trace) {
    RoundTrips trips;
    bool opening = false;
    std::string last_write;
    for (size_t i = 0; i < trace.size(); i++) {
        const std::string &line = trace[i];
        if (line == "COM3 rate 4800 bit/s") opening = true;
        bool reply_to_write = starts_with(line, "COM3 < ") && line.find("(discarded)") == std::string::npos && i > 0 &&
                              starts_with(trace[i - 1], "COM3 > ");
        if (starts_with(line, "COM3 > ")) last_write = line;
        if (!reply_to_write) continue;
        if (opening || last_write == "COM3 > 0F") {
            trips.in_openings++;
            if (starts_with(last_write, "COM3 > 17")) opening = false;
        } else {
            trips.in_calls++;
        }
    }
    return trips;
}

// The program's driver calls that wait for the bus, from what it printed on
// a network of plain devices and a sensor met once: a search per device
// listed (the one after the last device needs no bus); for the one-shot
// report, the mode
// written (selection, block) and four reads (sample, three calibration
// pages), each a selection, the command byte, a selection and the block.
int waiting_calls_of(const std::string &out) {
    int calls = 0;
    for (const std::string &line : lines_of(out)) {
        if (line.size() == 16 && line.find_first_not_of("0123456789ABCDEF") == std::string::npos) calls++;
        if (line.find(" hPa, ") != std::string::npos) calls += 2 + 4 * 4;
    }
    return calls;
}

// A cold start and two passes through a link that holds replies back, with
// the chip taking a master reset byte either way: the adapter is found at
// the first opening, the lines are the simulated network's, the rate is the
// cheaper one for the link (115200 bit/s up to 1 ms, 9600 from 3 ms on), and
// at 9600 bit/s each waiting call is one round trip.
struct LinkCase {
    int latency_ms;
    int jitter_ms;
    const char *low_rate;  // what an uncalibrated chip makes of the reset byte
    const char *rate;      // ONEWIRE_BAUD, "" to leave it to the driver
};

void PrintTo(const LinkCase &c, std::ostream *out) {
    *out << c.latency_ms << " ms, jitter " << c.jitter_ms << " ms, " << c.low_rate << ", rate '" << c.rate << "'";
}

class SerialLink : public testing::TestWithParam<int> {};

const std::string TWO_PASSES = "ow found on com3\n5666554433221128\n82060504030201A2\n" "1013.25 hPa, 21.50 \xC2\xB0" "C\n" +
                               CALIBRATION + "ow found on com3\n5666554433221128\n";

TEST_P(SerialLink, AColdStartFindsTheAdapterAtOnceAndEachWaitingCallIsOneRoundTrip) {
    const int latency = GetParam();
    std::vector<LinkCase> cases;
    std::vector<int> jitters = {0};
    if (latency >= 4) jitters.push_back(latency / 4);
    for (const char *low_rate : {"reset", "calibration"})
        for (int jitter : jitters)
            for (const char *rate : {"", "9600"}) cases.push_back({latency, jitter, low_rate, rate});
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        std::string serial = "[adapter.serial]\nlatency_ms = " + std::to_string(c.latency_ms) +
                             "\nlatency_jitter_ms = " + std::to_string(c.jitter_ms) + "\nuncalibrated_low_rate = \"" +
                             c.low_rate + "\"\nseed = " + std::to_string(c.latency_ms + 7) + "\n";
        EmulatorRun emulator(adapter_on(3, serial) + sensor_device(SENSOR, 101325, 215, "present_until = 1\n") +
                             plain_device("28 11 22 33 44 55 66 56"));
        ASSERT_TRUE(emulator.ready());
        ProgramOptions options;
        options.executable = serial_program_path();
        options.environment = emulator.environment();
        options.environment["ONEWIRE_TRACE"] = emulator.dir() + "/trace.txt";
        if (*c.rate != '\0') options.environment["ONEWIRE_BAUD"] = c.rate;
        options.stdout_file = emulator.dir() + "/out.txt";
        options.kill_when = "ow found on com3\n";  // the third pass begun: the second one is whole
        options.kill_when_times = 3;
        options.timeout_s = 120;
        ProgramRun run = run_program(options);
        std::string out = file_text(options.stdout_file);
        EXPECT_FALSE(run.timed_out) << out;
        EXPECT_EQ(run.err, "");
        const std::string expected = errors_up_to(2) + TWO_PASSES + "ow found on com3\n";
        ASSERT_EQ(out.substr(0, expected.size()), expected);
        // The two passes: up to the third opening's master reset.
        std::vector<std::string> exchanges = trace_exchanges(file_text(emulator.dir() + "/trace.txt"));
        auto third = std::find(exchanges.rbegin(), exchanges.rend(), "COM3 rate 4800 bit/s");
        exchanges.erase(third.base() - 1, exchanges.end());
        // The rate of the second pass, set last: 115200 bit/s where a call's
        // round trips cost less than its UART characters at 9600. A busy
        // machine may measure a quick link as slower and keep 9600 (the
        // choice itself is the line's test against a scripted port), but
        // never makes a slow link look quick.
        auto last_rate = std::find_if(exchanges.rbegin(), exchanges.rend(),
                                      [](const std::string &line) { return starts_with(line, "COM3 rate "); });
        ASSERT_NE(last_rate, exchanges.rend());
        bool fast = *last_rate == "COM3 rate 115200 bit/s";
        if (*c.rate == '\0' && c.latency_ms >= 3) EXPECT_FALSE(fast);
        if (fast) continue;  // every byte paced
        int calls = waiting_calls_of(errors_up_to(2) + TWO_PASSES);
        RoundTrips trips = round_trips_of(exchanges);
        // A machine so busy that one reply misses its deadline adds two: the
        // call's second try, and the second search pass that confirms the
        // device joining in the second pass once the port has failed a search.
        constexpr int BUSY_MACHINE_TRIPS = 2;
        EXPECT_LE(trips.in_calls, calls * 105 / 100 + BUSY_MACHINE_TRIPS)
            << trips.in_calls << " round trips for " << calls << " calls";
        EXPECT_GE(trips.in_calls, calls);
    }
}

INSTANTIATE_TEST_SUITE_P(Latencies, SerialLink, testing::Values(0, 1, 2, 3, 4, 5, 8, 16, 32, 50, 64, 100, 128, 255),
                         [](const testing::TestParamInfo<int> &info) { return std::to_string(info.param) + "ms"; });

// A chip in step pays the short set-up at every later pass, whichever way it
// reads its timing rule: as the calibration byte C1 only, or with the slow
// master reset byte as its calibration, and C1 then a 1-Wire reset with a
// reply of its own. Behind a 32 ms bridge that reply comes late, with the
// configuration's. One detection (one break) in four passes.
TEST(SerialProgram, TheShortSetUpHoldsWithBothReadingsOfTheTimingRule) {
    for (const char *reading : {"false", "true"}) {
        SCOPED_TRACE(std::string("reset_byte_calibrates = ") + reading);
        EmulatorRun emulator(adapter_on(3, "[adapter.serial]\nlatency_ms = 32\nreset_byte_calibrates = " +
                                               std::string(reading) + "\n") +
                             plain_device("28 11 22 33 44 55 66 56"));
        ASSERT_TRUE(emulator.ready());
        ProgramOptions options;
        options.executable = serial_program_path();
        options.environment = emulator.environment();
        options.environment["ONEWIRE_TRACE"] = emulator.dir() + "/trace.txt";
        options.stdout_file = emulator.dir() + "/out.txt";
        options.kill_when = "5666554433221128\n";
        options.kill_when_times = 4;
        options.timeout_s = 60;
        ProgramRun run = run_program(options);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.err, "");
        std::string out = file_text(options.stdout_file);
        const std::string expected = errors_up_to(2) + repeat("ow found on com3\n5666554433221128\n", 4);
        EXPECT_EQ(out.substr(0, expected.size()), expected);
        std::vector<std::string> trace = trace_exchanges(file_text(emulator.dir() + "/trace.txt"));
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "COM3 break"), 1);
    }
}

// Search replies whose discrepancy bits are spoilt keep the ROM number
// valid and send the next step the wrong way: no pass ever lists a device
// twice, and most passes still list every device.
TEST(SerialProgram, SpoiltSearchPathsNeverListADeviceTwice) {
    const std::vector<std::string> lines = {"DD66554433221122", "5666554433221128", "68000000000000AA"};
    std::string config = QUICK + adapter_on(3, "[adapter.serial]\nsearch_reply_corrupted = 0.05\n"
                                               "search_reply_spoils = \"path\"\nseed = 5\n") +
                         plain_device("22 11 22 33 44 55 66 DD") + plain_device("28 11 22 33 44 55 66 56") +
                         plain_device("10 AA 00 00 00 00 00 68");
    EmulatorRun emulator(config);
    ASSERT_TRUE(emulator.ready());
    const int passes = 300;
    ProgramOptions options;
    options.kill_when = "ow found on com3\n";
    options.kill_when_times = passes + 1;
    ProgramRun run = run_serial(emulator, options);
    EXPECT_FALSE(run.timed_out);
    std::vector<std::vector<std::string>> listed;
    for (const std::string &line : lines_of(run.out)) {
        if (line == "ow found on com3") listed.emplace_back();
        else if (!listed.empty()) listed.back().push_back(line);
    }
    ASSERT_GE(listed.size(), static_cast<size_t>(passes));
    listed.resize(passes);  // the last one may be cut off
    int whole = 0;
    for (const std::vector<std::string> &pass : listed) {
        std::vector<std::string> sorted = pass;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << testing::PrintToString(pass);
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        if (sorted.size() == lines.size()) whole++;
    }
    long long corrupted = figure(figures_line_of(emulator.stop(), "COM3 total"), "corrupted");
    EXPECT_GT(corrupted, passes / 2) << "too few search replies spoilt";
    // A search that let the repeats through listed every device (some of
    // them twice) in 271 of these passes, as this one does; the slack is for
    // a busy machine, where the rate chosen and so the replies spoilt differ.
    EXPECT_GE(whole, passes * 85 / 100) << whole << " of " << passes << " passes list every device";
}

// The program with COM3 mapped to path: every port an error, and one line
// about COM3 on standard error.
void expect_refused(const EmulatorRun &emulator, const std::string &path, const std::string &reason) {
    ProgramOptions options;
    options.executable = serial_program_path();
    options.environment = emulator.environment();
    options.environment["ONEWIRE_COM3"] = path;
    options.input = "1\n";
    ProgramRun run = run_program(options);
    EXPECT_EQ(run.out, errors_up_to(20));
    EXPECT_EQ(run.err, "serial driver: cannot open COM3 (" + path + "): " + reason + "\n");
    EXPECT_EQ(run.exit_code, 0);
}

std::string network_on_com3() { return QUICK + adapter_on(3) + plain_device("28 11 22 33 44 55 66 56"); }

TEST(SerialProgram, ABusyDeviceOrOneThatIsNoTerminalIsNamedOnceAndItsPortIsAnError) {
    EmulatorRun emulator(network_on_com3());
    ASSERT_TRUE(emulator.ready());
    {
        SCOPED_TRACE("busy: another program holds it");
        int holder = open(emulator.link(3).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        expect_refused(emulator, emulator.link(3), "Device or resource busy");
        close(holder);
    }
    {
        SCOPED_TRACE("not a terminal");
        std::string file = emulator.dir() + "/not-a-terminal";
        std::ofstream(file) << "text";
        expect_refused(emulator, file, "Inappropriate ioctl for device");
    }
}

TEST(SerialProgram, ADeviceWithoutPermissionIsNamedOnceAndItsPortIsAnError) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root, whom every permission lets in";
    EmulatorRun emulator(network_on_com3());
    ASSERT_TRUE(emulator.ready());
    std::string terminal = std::filesystem::canonical(emulator.link(3)).string();
    ASSERT_EQ(chmod(terminal.c_str(), 0), 0);
    expect_refused(emulator, emulator.link(3), "Permission denied");
    chmod(terminal.c_str(), 0620);
}

// Whatever the chip does wrong, every call ends: the program either goes on
// pass after pass (stopped at the fifth) or, when the adapter never answers
// its set-up as it should, tries the other ports and ends.
TEST(SerialProgram, AFaultyChipNeverHangsACall) {
    const struct {
        const char *name;
        std::string serial;
        bool fast;  // fast time for both; a slow chip is slow in real time only
        std::string kill_when;
    } cases[] = {
        {"garbled replies", "reply_corrupted = 0.02\n", true, "C  ("},
        {"dropped replies", "reply_dropped = 0.01\n", true, "C  ("},
        {"a shorted line", "shorted = true\n", true, "ow found on com3\n"},
        {"a chip too slow for the deadline", "reply_delay_us = 400000\n", false, "ow found on com3\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorRun emulator(QUICK + adapter_on(3, "[adapter.serial]\n" + c.serial) + sensor_device(SENSOR, 101325, 215) +
                                 plain_device("28 11 22 33 44 55 66 56"),
                             c.fast);
        ASSERT_TRUE(emulator.ready());
        // Five passes, or a logging run that goes on for ten samples.
        ProgramOptions options;
        options.kill_when = c.kill_when;
        options.kill_when_times = c.kill_when == "C  (" ? 10 : 5;
        options.faketime = c.fast;
        ProgramRun run = run_serial(emulator, options);
        const std::string &out = run.out;
        EXPECT_FALSE(run.timed_out) << out.substr(0, 3000);
        std::vector<std::string> lines = lines_of(out);
        bool ended = run.exit_code == 0 && !lines.empty() && lines.back() == "ERROR com20";
        bool went_on = out.find(c.kill_when) != std::string::npos;
        EXPECT_TRUE(ended || went_on) << out.substr(0, 3000);
        if (c.serial == "shorted = true\n") EXPECT_EQ(run.err, "serial driver: COM3: the 1-Wire line is shorted\n");
    }
}

}  // namespace
