// The built sensortest-log as a user runs it: exit codes and messages, and
// the PNG that gnuplot draws.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/log/log_fragments.h"
#include "tests/log/png_reader.h"
#include "tests/log/tool_runner.h"
#include "tools/log/picture/gnuplot.h"
#include "tools/log/picture/script.h"
#include "tools/log/text/run_colour.h"

namespace {

using namespace logtest;

// The table's first line. It is printed even when a log holds no sample, so those cases expect
// exactly this as their output. FAILURES below copies it while the program starts, so it has to
// stay defined above that table.
const std::string HEADER = "run,sample,minute,pressure_hpa,temperature_c,status\n";

// Two decimals, as the log writes its values. Tests put the same text into the log and into the
// expected table, so they compare characters and need no tolerance for rounding.
std::string fixed2(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Two logging runs: the first of 120 samples lacks 40 to 59, the second
// has 60; pressure and temperature swing.
std::string two_run_log() {
    std::string log = PREAMBLE;
    for (int i = 0; i < 120; i++) {
        // Leaving the lines out while i counts on makes the numbers jump from 39 to 60: 20 samples
        // are missing and 100 lines remain.
        if (i >= 40 && i < 60) continue;
        log += sample_line(fixed2(1050 + 2 * std::sin(i / 10.0)), fixed2(21 + std::cos(i / 15.0)), i,
                           LOGGING_STATUS) + "\n";
    }
    // The adapter's listing comes between the runs, and the sample numbers start again at 0 after
    // it; the tests expect what follows as run 2.
    log += "ow found on com3\n5666554433221128\n82060504030201A2\n";
    for (int i = 0; i < 60; i++)
        log += sample_line(fixed2(1049 + std::sin(i / 8.0)), fixed2(20 + std::sin(i / 12.0)), i, LOGGING_STATUS) +
               "\n";
    return log;
}

std::string saved(const std::string &text) {
    std::string path = scratch_dir() + "/run.log";
    write_file(path, text);
    return path;
}

// Counts line ends, so a last line that is cut off before its newline does not count.
int lines_in(const std::string &text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

TEST(LogTool, PrintsTheTableAndCountsTheMissingSamples) {
    ToolRun run = run_tool({saved(two_run_log())});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the output begins with the header.
    EXPECT_EQ(run.out.rfind(HEADER, 0), 0u);
    // The header, the 100 samples that the first run kept and the 60 of the second: 161 lines.
    EXPECT_EQ(lines_in(run.out), 1 + 100 + 60);
    // The newline in front ties the match to the start of a row and the comma behind ends the
    // number. Samples 39 and 40 of run 1 are the two sides of the gap's edge.
    EXPECT_NE(run.out.find("\n1,39,39,"), std::string::npos);
    EXPECT_EQ(run.out.find("\n1,40,40,"), std::string::npos);
    EXPECT_NE(run.out.find("\n2,59,59,"), std::string::npos);
    // The first run is over, so its samples 120 to 1999 count as missing too.
    EXPECT_NE(run.err.find("run 1: samples 0 to 119, 100 read, 1900 missing (40 41"), std::string::npos) << run.err;
    // Nothing after this run shows that it ended, so its samples 60 to 1999 are not counted as
    // missing, unlike the end of the first run, where 20 lost in the gap and 1880 never reached
    // make 1900.
    EXPECT_NE(run.err.find("run 2: samples 0 to 59, 60 read, 0 missing; the log ends during this run"),
              std::string::npos)
        << run.err;
}

TEST(LogTool, ReportsSkippedLinesWithTheirLineNumbers) {
    // Good and bad lines alternate. The fourth is cut to its first 12 characters, "1.03 hPa, 2.",
    // and has no newline, as when a log is copied while it is still being written.
    std::string log = sample_line("1.00", "2.00", 0) + "\n1.01 hPa, 2.01 C  (1)\n" + sample_line("1.02", "2.02", 2) +
                      "\n" + sample_line("1.03", "2.03", 3).substr(0, 12);
    std::string path = saved(log);
    ToolRun run = run_tool({path});
    EXPECT_EQ(run.exit_code, 0);
    // The samples that were read keep their own numbers, 0 and 2, and are not counted anew around
    // the skipped line. The empty status leaves each row ending in a comma.
    EXPECT_EQ(run.out, HEADER + "1,0,0,1.00,2.00,\n1,2,2,1.02,2.02,\n");
    EXPECT_NE(run.err.find(path + ":2: skipped, not a line sensortest prints: \"1.01 hPa, 2.01 C  (1)\""),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(path + ":4: skipped, cut off at the end of the log: \"1.03 hPa, 2.\""), std::string::npos)
        << run.err;
}

struct Failure {
    const char *name;
    std::vector<std::string> args;  // "LOG" stands for a saved log of passes with no sample
    int exit_code;
    std::string message;  // a part of standard error
    std::string out;      // all of standard output
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// Failure. Without it, a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Failure &failure, std::ostream *out) { *out << failure.name; }

class LogToolFailure : public testing::TestWithParam<Failure> {};

TEST_P(LogToolFailure, ExitsWithItsCodeAndSaysWhy) {
    const Failure &failure = GetParam();
    std::vector<std::string> args = failure.args;
    // The placeholder is replaced only when the test runs, on a copy of the arguments, because the
    // table is built before any scratch folder exists.
    for (std::string &arg : args)
        if (arg == "LOG") arg = saved(PREAMBLE);
    ToolRun run = run_tool(args);
    EXPECT_EQ(run.exit_code, failure.exit_code) << run.err;
    EXPECT_NE(run.err.find(failure.message), std::string::npos) << run.err;
    // Standard error needs only to contain the message, but standard output has to match whole: a
    // mistake on the command line or an unreadable log prints nothing there, not even the header.
    EXPECT_EQ(run.out, failure.out);
}

// Exit code 1 goes with a log that could be read but holds no sample, and 2 with wrong arguments
// or a log that cannot be read. The system's reasons come from strerror, so the expected text
// follows the platform's wording.
const std::vector<Failure> FAILURES = {
    {"no_samples_give_an_empty_table_and_a_note", {"LOG"}, 1, "holds no logging samples\n", HEADER},
    {"a_missing_file_gives_the_systems_reason", {"/nonexistent/run.log"}, 2,
     "/nonexistent/run.log: " + std::string(std::strerror(ENOENT)), ""},
    {"a_folder_gives_the_systems_reason", {"/tmp"}, 2, "/tmp: " + std::string(std::strerror(EISDIR)), ""},
    {"standard_input_with_no_samples", {"-"}, 1, "standard input holds no logging samples\n", HEADER},
    {"no_log_named", {}, 2, "no log named", ""},
    {"a_size_out_of_range", {"--plot", "x.png", "--size", "50x50", "LOG"}, 2, "--size wants WIDTHxHEIGHT", ""},
    {"a_size_without_a_plot", {"--size", "800x600", "LOG"}, 2, "--size is for --plot", ""},
    {"an_unknown_option", {"--colour", "LOG"}, 2, "unknown option '--colour'\n", ""},
    {"an_unknown_option_when_following", {"--follow", "--bogus", "LOG"}, 2, "unknown option '--bogus'\n", ""},
    {"a_missing_value", {"LOG", "--plot"}, 2, "--plot needs a value\n", ""},
    {"a_missing_value_when_following", {"--follow", "LOG", "--out"}, 2, "--out needs a value\n", ""},
    {"a_second_log", {"LOG", "other.log"}, 2, "unexpected argument 'other.log'", ""},
    {"a_duration_without_its_unit", {"--follow", "--stall", "5", "LOG"}, 2, "--stall wants a duration", ""},
    {"a_plot_when_following", {"--follow", "--plot", "x.png", "LOG"}, 2, "--plot is for a saved log", ""},
    {"following_options_without_follow", {"--every", "5m", "LOG"}, 2, "--every is for --follow", ""},
};

// The case's name becomes part of the test's name, so it has to be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, LogToolFailure, testing::ValuesIn(FAILURES),
                         [](const testing::TestParamInfo<Failure> &info) { return std::string(info.param.name); });

TEST(LogTool, ReadsStandardInput) {
    ToolRun run = run_tool({"-"}, nullptr, sample_line("1.00", "2.00", 0) + "\n");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, HEADER + "1,0,0,1.00,2.00,\n");
}

TEST(LogTool, ALogOfManyReadsGivesEveryRowOnceInOrderAsTableAndAsJson) {
    // Three whole runs with CR LF line ends: some 450 KB, read a piece at a
    // time, on standard input and from a file.
    std::string log = PREAMBLE, table = HEADER;
    for (int run = 1; run <= 3; run++) {
        for (int i = 0; i < 2000; i++) {
            std::string pressure = fixed2(1050 + run + std::sin(i / 50.0)), temperature = fixed2(21 + std::cos(i / 70.0));
            log += sample_line(pressure, temperature, i, LOGGING_STATUS) + "\r\n";
            // The expected rows end in a plain newline although the log's lines end in CR LF, so a
            // carriage return carried over into the status would show as a difference. The status
            // is quoted because it contains commas.
            table += std::to_string(run) + "," + std::to_string(i) + "," + std::to_string(i) + "," + pressure + "," +
                     temperature + ",\"Oversembling on, Multimess, Continuously\"\n";
        }
        // The listing also follows the third run, so every run in this log is closed by one.
        log += "ow found on com3\r\n82060504030201A2\r\n";
    }
    std::string path = saved(log);
    for (const ToolRun &run : {run_tool({path}), run_tool({"-"}, nullptr, log)}) {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // Comparing inside EXPECT_TRUE keeps a failure short: 300 characters of output are shown
        // instead of two tables of 6001 lines.
        EXPECT_TRUE(run.out == table) << run.out.substr(0, 300);
        EXPECT_NE(run.err.find("run 3: samples 0 to 1999, 2000 read, 0 missing\n"), std::string::npos) << run.err;
    }
    ToolRun json = run_tool({"--json", path});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(lines_in(json.out), 6000);
    // The search starts just before the final newline, so it finds the end of the last line but
    // one, and adding 1 gives the start of the last line. JSON has no header line, hence 6000
    // lines for three runs of 2000.
    std::size_t last = json.out.rfind('\n', json.out.size() - 2) + 1;
    const std::string last_sample = "{\"received\":null,\"run\":3,\"sample\":1999,";
    EXPECT_EQ(json.out.substr(last, last_sample.size()), last_sample);
}

TEST(LogTool, NoSamplesGiveOneLineOfNote) {
    ToolRun run = run_tool({saved(PREAMBLE)});
    EXPECT_EQ(lines_in(run.err), 1) << run.err;
}

bool have_gnuplot() { return sensorlog::picture::find_on_path("gnuplot", sensorlog::picture::search_path()).has_value(); }

TEST(LogPlot, IsAPngOfTheSizeAskedWithEveryRunsLineInBothPanels) {
    ASSERT_TRUE(have_gnuplot()) << "gnuplot is needed: apt-get install gnuplot-nox";
    std::string png = scratch_dir() + "/run.png";
    ToolRun run = run_tool({"--plot", png, "--size", "800x600", saved(two_run_log())});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(lines_in(run.out), 1 + 100 + 60);

    Image image = decode_png(read_file(png));
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.width, 800);
    EXPECT_EQ(image.height, 600);
    // Each panel's plot area is on the left of its half of the picture. The
    // legend on the right, with its own samples of the run colours, and the
    // foot of each plot area, where the ticks of missing samples stand, are
    // left out, so that only the runs' lines count.
    int plot_right = image.width * 6 / 10;
    // At 800x600 the boxes searched reach from 0 to 480 across; down the picture they take 0 to
    // 210 for pressure and 300 to 510 for temperature.
    int half = image.height / 2;
    int lines_bottom = half * 7 / 10;
    for (int run_number : {1, 2}) {
        Rgb colour = parse_colour(sensorlog::text::run_colour(run_number));
        EXPECT_GT(pixels_near(image, colour, 0, 0, plot_right, lines_bottom), 100)
            << "pressure panel, run " << run_number;
        EXPECT_GT(pixels_near(image, colour, 0, half, plot_right, half + lines_bottom), 100)
            << "temperature panel, run " << run_number;
    }
}

// Thirty whole runs drawn over each other, reduced to what the picture's
// width can show: one sample of run 13 leaps far above the others' band and
// stays in the picture.
TEST(LogPlot, ASpikeInOneOfManyRunsSurvivesTheReduction) {
    ASSERT_TRUE(have_gnuplot()) << "gnuplot is needed: apt-get install gnuplot-nox";
    constexpr int SPIKE_RUN = 13;
    std::string log = PREAMBLE;
    for (int run = 1; run <= 30; run++) {
        // PREAMBLE already leads into the first run, so the listing is added only between runs.
        if (run > 1) log += "ow found on com3\n5666554433221128\n82060504030201A2\n";
        for (int i = 0; i < 2000; i++) {
            // The other runs stay between 1048 and 1052 and the spike stands at 1070, so they fill
            // about 4 of 22 hPa, the lowest fifth. Counting on through run * 2000 shifts the wave
            // from run to run, so the lines do not all lie on top of each other.
            double pressure = run == SPIKE_RUN && i == 999 ? 1070 : 1050 + 2 * std::sin((run * 2000 + i) / 300.0);
            log += sample_line(fixed2(pressure), fixed2(21 + std::cos(i / 200.0)), i, LOGGING_STATUS) + "\n";
        }
    }
    std::string png = scratch_dir() + "/run.png";
    ToolRun run = run_tool({"--plot", png, saved(log)});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Image image = decode_png(read_file(png));
    ASSERT_EQ(image.error, "");
    // The others stay in the lowest fifth of the pressure panel's plot area,
    // which the legend of thirty runs leaves the left half of the picture.
    int half = image.height / 2;
    // At the default 1200x900 this box spans 100 to 600 across and 90 to 225 down, above the band
    // of the other runs. Pixels of run 13's colour there can come only from the line up to its
    // spike and back, so losing that one sample in the reduction fails the test.
    EXPECT_GT(pixels_near(image, parse_colour(sensorlog::text::run_colour(SPIKE_RUN)), 100, half / 5, image.width / 2,
                          half / 2),
              50);
}

// The labels a y axis gets: every multiple of its step in its range, as its
// format writes them.
std::vector<std::string> y_labels(const std::string &commands) {
    // Each line is tried against all three patterns, and sscanf leaves a variable alone when the
    // text before its number does not match. In the last pattern %% stands for a plain percent
    // sign, so a format of '%.2f' gives 2 decimals.
    double low = 0, high = 0, step = 0;
    int decimals = -1;
    std::istringstream lines(commands);
    for (std::string line; std::getline(lines, line);) {
        std::sscanf(line.c_str(), "set yrange [%lf:%lf]", &low, &high);
        std::sscanf(line.c_str(), "set ytics %lf", &step);
        std::sscanf(line.c_str(), "set format y '%%.%df'", &decimals);
    }
    std::vector<std::string> labels;
    // Without a step or a format there are no labels, and the caller's lower bound of 3 then
    // fails. The check also keeps the loop below from running forever on a step of 0.
    if (step <= 0 || decimals < 0) return labels;
    // Rounding low / step up gives the first multiple inside the range: from 1048.3 with a step of
    // 1, the labels start at 1049.
    for (double tick = std::ceil(low / step) * step; tick <= high; tick += step) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, tick);
        labels.push_back(text);
    }
    return labels;
}

TEST(LogPlot, AxisLabelsDifferHoweverLittleTheValuesMove) {
    // The pairs go from a value that never moves, where the range has no height of its own, over
    // changes of 0.01 and 0.0003, to ranges that cross zero or span 1200.
    const std::pair<double, double> values[] = {
        {1013.25, 1013.25}, {1013.25, 1013.26}, {21.5, 21.5003}, {1048.47, 1053.71}, {-12.5, 40}, {0, 1200}};
    for (const auto &[lowest, highest] : values) {
        std::vector<std::string> labels = y_labels(sensorlog::picture::y_axis_commands(sensorlog::picture::panel_range(lowest, highest)));
        std::string shown;
        for (const std::string &label : labels) shown += label + " ";
        EXPECT_GE(labels.size(), 3u) << lowest << ".." << highest << ": " << shown;
        EXPECT_LE(labels.size(), 12u) << lowest << ".." << highest << ": " << shown;
        // A set drops repeats, so equal sizes mean that all labels differ. With too few decimals
        // they would not: ticks at 21.5001 and 21.5002 would both read 21.50.
        EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size())
            << lowest << ".." << highest << ": " << shown;
    }
}

TEST(LogPlot, DefaultSizeIs1200By900) {
    ASSERT_TRUE(have_gnuplot()) << "gnuplot is needed: apt-get install gnuplot-nox";
    std::string png = scratch_dir() + "/run.png";
    ASSERT_EQ(run_tool({"--plot", png, saved(two_run_log())}).exit_code, 0);
    Image image = decode_png(read_file(png));
    EXPECT_EQ(image.width, 1200);
    EXPECT_EQ(image.height, 900);
}

TEST(LogPlot, WithoutGnuplotSaysHowToInstallItAndFails) {
    // An empty folder as the whole PATH hides gnuplot even on a machine that has it installed.
    std::string empty_path = scratch_dir();
    std::string png = scratch_dir() + "/run.png";
    ToolRun run = run_tool({"--plot", png, saved(two_run_log())}, &empty_path);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_NE(run.err.find("gnuplot is missing"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("apt-get install gnuplot-nox"), std::string::npos) << run.err;
    EXPECT_FALSE(file_exists(png));
    EXPECT_EQ(lines_in(run.out), 1 + 100 + 60);  // the table is printed all the same
}

TEST(LogPlot, AFailingGnuplotLeavesNoPicture) {
    // A stand-in gnuplot that reads its input and fails.
    std::string bin = scratch_dir();
    // The script reads all its input before it fails, so the exit code is what reports the
    // failure, not a pipe closed while the commands are still being written.
    write_file(bin + "/gnuplot", "#!/bin/sh\ncat >/dev/null\necho 'plot failed' >&2\nexit 1\n");
    ASSERT_EQ(chmod((bin + "/gnuplot").c_str(), 0755), 0);
    std::string path = bin + ":/usr/bin:/bin";
    std::string png = scratch_dir() + "/run.png";
    ToolRun run = run_tool({"--plot", png, saved(two_run_log())}, &path);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_NE(run.err.find("gnuplot exited with code 1"), std::string::npos) << run.err;
    EXPECT_FALSE(file_exists(png));
}

TEST(LogPlot, AnUnwritablePictureIsReported) {
    ASSERT_TRUE(have_gnuplot()) << "gnuplot is needed: apt-get install gnuplot-nox";
    // A folder that does not exist refuses the picture even to root, whom a folder without write
    // permission would not stop.
    ToolRun run = run_tool({"--plot", "/nonexistent/run.png", saved(two_run_log())});
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_NE(run.err.find("cannot write /nonexistent/run.png: " + std::string(std::strerror(ENOENT))),
              std::string::npos)
        << run.err;
}

TEST(GnuplotSearch, FindsOnlyExecutableFilesInThePathsFolders) {
    std::string dir = scratch_dir();
    write_file(dir + "/gnuplot", "");  // not executable
    // The name matches but the permission is missing. After the chmod the same file is found, so
    // the permission alone decides; its empty content does not matter, as nothing runs it.
    EXPECT_FALSE(sensorlog::picture::find_on_path("gnuplot", dir));
    ASSERT_EQ(chmod((dir + "/gnuplot").c_str(), 0755), 0);
    // The search has to get past a folder that does not exist and an empty entry between two
    // colons before it reaches the right one.
    EXPECT_EQ(sensorlog::picture::find_on_path("gnuplot", "/nonexistent::" + dir), dir + "/gnuplot");
    EXPECT_FALSE(sensorlog::picture::find_on_path("gnuplot", "/nonexistent"));
}

}  // namespace
