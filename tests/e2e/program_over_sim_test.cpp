#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/build_path.h"
#include "tests/support/program_runner.h"
#include "tests/support/scenario_text.h"

namespace {

namespace fs = std::filesystem;
using namespace scenario;

// The degree sign as its two UTF-8 bytes, so it adds two to the size of a string, not one.
const std::string DEG = "\xC2\xB0";

// The program on the network that config describes, with standard input closed.
ProgramRun run_on(const std::string &config) {
    ProgramOptions options;
    options.config = config;
    return run_program(options);
}

// A logging run's lines, but for the samples from skip up to skip_until.
std::string log_lines(const std::string &values, int skip = -1, int skip_until = -1) {
    if (skip_until < skip) skip_until = skip + 1;
    std::string text;
    for (int i = 0; i < 2000; i++)
        if (i < skip || i >= skip_until)
            text += "Oversembling on, Multimess, Continuously, " + values + "  (" + std::to_string(i) + ")\n";
    return text;
}

TEST(Program, WithNoAdapterItTriesTwentyPortsReadsANumberAndExits) {
    for (const char *input : {"42\n", ""}) {
        SCOPED_TRACE(*input ? "a number on standard input" : "standard input closed");
        ProgramOptions options;
        options.config = QUICK;
        options.input = input;
        ProgramRun run = run_program(options);
        EXPECT_EQ(run.out, errors_up_to(20));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_code, 0);
    }
}

TEST(Program, AnAdapterOnCom3IsListedPassAfterPass) {
    std::string config = exit_after(6) + adapter_on(3) + plain_device("28 11 22 33 44 55 66 56") +
                         plain_device("10 AA 00 00 00 00 00 68");
    ProgramRun run = run_on(config);
    EXPECT_EQ(run.out, errors_up_to(2) + repeat("ow found on com3\n680000000000AA10\n5666554433221128\n", 4));
    EXPECT_EQ(run.exit_code, 0);
}

TEST(Program, LaterPortsAreNeverTried) {
    ProgramRun run = run_on(exit_after(4) + adapter_on(1) + adapter_on(2) + plain_device("28 11 22 33 44 55 66 56"));
    EXPECT_EQ(run.out, repeat("ow found on com1\n", 4));
}

TEST(Program, AnUnpluggedAdapterGivesErrorLinesUntilItIsBack) {
    std::string config = exit_after(8) + adapter_on(3, "unplug_after = 2\nunplug_for = 3\n") +
                         plain_device("28 11 22 33 44 55 66 56");
    ProgramRun run = run_on(config);
    const std::string pass = "ow found on com3\n5666554433221128\n";
    EXPECT_EQ(run.out, errors_up_to(2) + pass + pass + repeat("ERROR com3\n", 3) + pass);
}

TEST(Program, DevicesPluggedInLaterAreListedOnTheNextPass) {
    std::string config = exit_after(8) + adapter_on(5) + plain_device("28 11 22 33 44 55 66 56", "present_from = 2\n");
    ProgramRun run = run_on(config);
    EXPECT_EQ(run.out, errors_up_to(4) + "ow found on com5\n" + repeat("ow found on com5\n5666554433221128\n", 3));
}

TEST(Program, ABadNetworkDescriptionIsNamedAndNoAdapterAnswers) {
    ProgramOptions options;
    options.config = "[[adapter]]\nport = 3\ncolour = \"red\"\n";
    options.input = "1\n";
    ProgramRun run = run_program(options);
    EXPECT_EQ(run.out, errors_up_to(20));
    EXPECT_NE(run.err.find("network.toml:3: unknown key 'colour' in an adapter; no adapter will answer"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.exit_code, 0);
}

TEST(Program, WithoutItsDriverLibraryItSaysWhatIsMissing) {
    std::string dir = scratch_dir();
    fs::copy_file(program_path(), dir + "/sensortest");
    ProgramOptions options;
    options.config = QUICK;
    options.timeout_s = 30;
    options.executable = dir + "/sensortest";
    ProgramRun run = run_program(options);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("sensortest: cannot load the driver library libibfs32.so: ", 0), 0u) << run.err;
    EXPECT_NE(run.exit_code, 0);

    fs::copy_file(build_path(PARTIAL_DRIVER), dir + "/libibfs32.so");
    run = run_program(options);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("sensortest: the driver library libibfs32.so has no function TMBlockStream"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.exit_code, 0);
    fs::remove_all(dir);
}

TEST(Program, EveryLineIsInARedirectedFileWhenTheProgramIsStopped) {
    std::string dir = scratch_dir();
    ProgramOptions options;
    options.config = exit_after(0) + adapter_on(3) + sensor_device("A2 01 02 03 04 05 06 82", 101325, 215);
    options.stdout_file = dir + "/out.txt";
    options.kill_when = "  (0)\n";  // the logging run's first line; the next one is a minute away
    options.timeout_s = 30;
    ProgramRun run = run_program(options);
    EXPECT_FALSE(run.timed_out) << "the first logging line never reached the file";
    EXPECT_EQ(file_text(options.stdout_file), errors_up_to(2) + "ow found on com3\n82060504030201A2\n1013.25 hPa, 21.50 " + DEG + "C\n" +
                        CALIBRATION + "ow found on com3\n82060504030201A2\n" +
                        "Oversembling on, Multimess, Continuously, 1051.09 hPa, 21.50 " + DEG + "C  (0)\n");
    fs::remove_all(dir);
}

TEST(Program, TheDefaultNetworkGivesTheSensorItsOneShotReport) {
    ProgramOptions options;  // the default network
    options.stdout_file = scratch_dir() + "/out.txt";
    options.kill_when = "md 2868\n";
    options.timeout_s = 30;
    run_program(options);
    std::vector<std::string> lines = lines_of(file_text(options.stdout_file));
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[2], "ow found on com3");
    EXPECT_EQ(lines[3], "5666554433221128");
    EXPECT_EQ(lines[4], "82060504030201A2");
    // Around 1013 hPa and 21 degrees, with two decimals.
    double pressure = 0, temperature = 0;
    ASSERT_EQ(sscanf(lines[5].c_str(), "%lf hPa, %lf", &pressure, &temperature), 2) << lines[5];
    EXPECT_NEAR(pressure, 1013.25, 3.0);
    EXPECT_NEAR(temperature, 21.5, 2.0);
    EXPECT_EQ(lines[5].substr(lines[5].size() - 4), " " + DEG + "C");
    EXPECT_EQ(lines[16], "md 2868");
}

TEST(Program, ALineHeldLowIsACrcErrorAndNeverAZeroSample) {
    // The sensor's scratchpad reads: 1-5 the sample's five attempts, all of
    // them ten zero bytes; 6 calibration page 0; 7 page 1's first attempt,
    // zeros again; 8 its second; 9 page 2.
    std::string config = exit_after(3) + adapter_on(3) +
                         sensor_device("A2 01 02 03 04 05 06 82", 101325, 215,
                                       "faults = { all_zero = [1, 2, 3, 4, 5, 7] }\n");
    ProgramRun run = run_on(config);
    const std::string page0 = "ac1 408\nac2 -72\nac3 -14383\nac4 33741\n";
    EXPECT_EQ(run.out, errors_up_to(2) + "ow found on com3\n82060504030201A2\n" + repeat("CRC_ERROR\n", 5) + page0 +
                           "CRC_ERROR\n" + CALIBRATION.substr(page0.size()));
    EXPECT_EQ(run.exit_code, 0);
}

TEST(ProgramInVirtualTime, TheFirstSensorGetsAOneShotThenEveryLaterMeetingALoggingRun) {
    std::string config = exit_after(5) + VIRTUAL_TIME + adapter_on(3) +
                         sensor_device("A2 01 02 03 04 05 06 82", 101325, 215, "present_until = 2\n") +
                         plain_device("0F 00 00 00 00 00 00 42");
    ProgramRun run = run_on(config);
    EXPECT_EQ(run.out, errors_up_to(2) + "ow found on com3\n82060504030201A2\n1013.25 hPa, 21.50 " + DEG + "C\n" +
                           CALIBRATION + "420000000000000F\n" + "ow found on com3\n82060504030201A2\n" +
                           log_lines("1051.09 hPa, 21.50 " + DEG + "C") + "420000000000000F\n" +
                           "ow found on com3\n420000000000000F\n");
    EXPECT_EQ(run.exit_code, 0);
}

TEST(ProgramInVirtualTime, TwoSensorsGetAOneShotAndALoggingRunOnTheFirstPass) {
    std::string config = exit_after(3) + VIRTUAL_TIME + adapter_on(3) + sensor_device("A2 01 00 00 00 00 00 35", 100000, -52) +
                         sensor_device("A2 02 00 00 00 00 00 6C", 98765, 300);
    ProgramRun run = run_on(config);
    EXPECT_EQ(run.out, errors_up_to(2) + "ow found on com3\n6C000000000002A2\n987.65 hPa, 30.00 " + DEG + "C\n" +
                           CALIBRATION + "35000000000001A2\n" + log_lines("1037.84 hPa, -5.20 " + DEG + "C"));
}

TEST(ProgramInVirtualTime, AFailedLoggingSampleIsLeftOutAndTheCountGoesOn) {
    // The sensor's block exchanges: 1 mode, 2 sample, 3-5 calibration pages,
    // then on the logging pass 6 mode and 7 + i for sample i. Cutting blocks
    // 10 to 14 short fails all five attempts of sample 3; its scratchpad reads
    // still count, so read 14 is sample 5's first answer, sent with a bad CRC.
    std::string config = exit_after(4) + VIRTUAL_TIME + adapter_on(3) +
                         sensor_device("A2 01 02 03 04 05 06 82", 101325, 215,
                                       "faults = { block_short = [10, 11, 12, 13, 14], crc_wrong = [14] }\n");
    ProgramRun run = run_on(config);
    std::string log = log_lines("1051.09 hPa, 21.50 " + DEG + "C", 3);
    size_t sample5 = log.find("Oversembling on, Multimess, Continuously, 1051.09 hPa, 21.50 " + DEG + "C  (5)");
    log.insert(sample5, "CRC_ERROR\n");
    EXPECT_EQ(run.out, errors_up_to(2) + "ow found on com3\n82060504030201A2\n1013.25 hPa, 21.50 " + DEG + "C\n" +
                           CALIBRATION + "ow found on com3\n82060504030201A2\n" + log);
    EXPECT_EQ(run.err, outage_lines(3, 3, "Block Transfer failed", 4));
}

// The adapter away for an hour of the simulation's clock in a logging run:
// the samples it hides are left out of standard output, and standard error
// names the stretch where it begins and where samples are read again. In
// virtual time without bus time, sample n is read at 325 ms + n minutes: the
// adapter goes at 10 h, before sample 600, and is back at 11 h, before 660.
TEST(ProgramInVirtualTime, AnAdapterAwayInALoggingRunIsNamedOnStandardErrorWhereItBeginsAndEnds) {
    std::string config = exit_after(4) + VIRTUAL_TIME + adapter_on(3, "away_at = \"10h\"\naway_for = \"1h\"\n") +
                         sensor_device("A2 01 02 03 04 05 06 82", 101325, 215);
    ProgramRun run = run_on(config);
    EXPECT_EQ(run.err, outage_lines(3, 600, "Access Failed: Could not select device", 660));
    EXPECT_EQ(run.out, errors_up_to(2) + "ow found on com3\n82060504030201A2\n1013.25 hPa, 21.50 " + DEG + "C\n" +
                           CALIBRATION + "ow found on com3\n82060504030201A2\n" +
                           log_lines("1051.09 hPa, 21.50 " + DEG + "C", 600, 660));
    EXPECT_EQ(run.exit_code, 0);
}

// A sensor whose values move with the time and carry noise: a run's lines
// are the same only if every reading comes at the same simulated time.
const std::string SWINGING_SENSOR =
    sensor_device("A2 01 02 03 04 05 06 82", 101325, 215,
                  "pressure_swing = 150\ntemperature_swing = 8\nswing_period_s = 21600\npressure_noise = 3\n"
                  "temperature_noise = 1\nseed = 7\n");

TEST(ProgramInVirtualTime, TwoRunsOfOneDescriptionPrintTheSameBytes) {
    // The bus takes its time too, so every step of the line moves the clock.
    std::string config = "[sim]\n" + VIRTUAL_TIME + "exit_after_openings = 4\n" + adapter_on(3) + SWINGING_SENSOR +
                         plain_device("28 11 22 33 44 55 66 56");
    ProgramRun first = run_on(config);
    ProgramRun second = run_on(config);
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(first.out == second.out) << "the two runs differ";
    std::vector<std::string> lines = lines_of(first.out);
    ASSERT_EQ(lines.size(), 2u + 3u + 1u + 11u + 3u + 2000u) << first.out;
    EXPECT_EQ(lines.back().substr(lines.back().size() - 8), "  (1999)");
    // The swing is there: over the 33 hours the values go up and down.
    std::set<std::string> values;
    for (size_t i = lines.size() - 2000; i < lines.size(); i++) values.insert(lines[i].substr(0, lines[i].find("  (")));
    EXPECT_GT(values.size(), 100u);
}

// The wait log's lines: the tick when each wait began and its length.
std::vector<std::pair<uint64_t, uint64_t>> waits_of(const std::string &log) {
    std::vector<std::pair<uint64_t, uint64_t>> waits;
    for (const std::string &line : lines_of(log)) {
        unsigned long long at = 0, length = 0;
        if (sscanf(line.c_str(), "%llu %llu", &at, &length) == 2) waits.emplace_back(at, length);
    }
    return waits;
}

TEST(ProgramInVirtualTime, TheOneShotReportWaits325MsAndTheLoggingRun60000MsAfterEachSample) {
    // Without bus time only the waits move the clock: the one-shot report's
    // conversion (25 ms) and its three calibration pages (100 ms each), then
    // each logging sample's conversion (none: the sensor measures on its
    // own) and the pause after it.
    std::string dir = scratch_dir();
    std::string waits_file = dir + "/waits.txt";
    std::string config = exit_after(4) + VIRTUAL_TIME + "wait_log = \"" + waits_file + "\"\n" + adapter_on(3) +
                         sensor_device("A2 01 02 03 04 05 06 82", 101325, 215);
    ProgramRun run = run_on(config);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::pair<uint64_t, uint64_t>> expected = {{0, 25}, {25, 100}, {125, 100}, {225, 100}};
    for (uint64_t sample = 0; sample < 2000; sample++) {
        expected.emplace_back(325 + sample * 60000, 0);
        expected.emplace_back(325 + sample * 60000, 60000);
    }
    std::vector<std::pair<uint64_t, uint64_t>> waits = waits_of(file_text(waits_file));
    fs::remove_all(dir);
    EXPECT_TRUE(waits == expected) << waits.size() << " waits, the first at " << (waits.empty() ? 0 : waits[0].first);
    // The whole run: 33 hours 20 minutes and the one-shot report's 325 ms.
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.back().first + waits.back().second, 120'000'325u);
}

TEST(ProgramInVirtualTime, TheBusTimeMovesTheClockTooAndEverySampleTakesTheSame) {
    std::string dir = scratch_dir();
    std::string waits_file = dir + "/waits.txt";
    std::string config = "[sim]\n" + VIRTUAL_TIME + "wait_log = \"" + waits_file + "\"\nexit_after_openings = 4\n" +
                         adapter_on(3) + sensor_device("A2 01 02 03 04 05 06 82", 101325, 215);
    ProgramRun run = run_on(config);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::pair<uint64_t, uint64_t>> waits = waits_of(file_text(waits_file));
    fs::remove_all(dir);
    ASSERT_EQ(waits.size(), 4u + 2u * 2000u);
    // Before the first wait: two ports without an adapter, a set-up, the
    // search and the sensor's selection and command on the bus.
    EXPECT_GT(waits[0].first, 300u);
    std::set<uint64_t> sample_cycles;
    for (size_t i = 5; i + 2 < waits.size(); i += 2) {
        EXPECT_EQ(waits[i].second, 60000u);
        sample_cycles.insert(waits[i + 2].first - waits[i].first);
    }
    // The tick counts whole milliseconds, so a cycle that is not a whole
    // number of them shows as two neighbouring values.
    ASSERT_FALSE(sample_cycles.empty());
    EXPECT_LE(*sample_cycles.rbegin() - *sample_cycles.begin(), 1u) << "the samples' bus time varies";
    EXPECT_GT(*sample_cycles.begin(), 60000u);
    EXPECT_LT(*sample_cycles.rbegin(), 60100u) << "a sample's bus time is a few milliseconds";
}

}  // namespace
