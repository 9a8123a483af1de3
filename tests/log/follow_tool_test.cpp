// The built sensortest-log --follow in real time, as a user runs it: a log
// written while it follows, a writer that stops, a file replaced or cut
// shorter, a log that is not there yet, and the faults it must name: an
// output folder it cannot use, an endless line, no gnuplot. The output
// folder's own files (links, a restart, a full disk) are follow_files_test's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/log/follow_runner.h"
#include "tests/log/log_fragments.h"
#include "tests/log/png_reader.h"
#include "tests/log/tool_runner.h"
#include "tests/support/build_path.h"
#include "tests/support/child_process.h"
#include "tools/log/picture/gnuplot.h"
#include "tools/log/picture/script.h"
#include "tools/log/text/run_colour.h"

namespace {

using namespace logtest;

// First line of the table on standard output. Received is the leading column, and the row counters
// below depend on that: a row's time, or its absence, is found right at its start.
const std::string HEADER = "received,run,sample,minute,pressure_hpa,temperature_c,status\n";

std::string saved_log(const std::string &text) {
    std::string path = scratch_dir() + "/run.log";
    write_file(path, text);
    return path;
}

std::string build_tool() { return build_path(SENSORTEST_LOG); }

// The rows of a table whose received field is a time (stamped) or empty.
int stamped_rows(const std::string &table) { return count_of(table, "Z,"); }
// A row without a time begins with its own comma, so the line end before it is part of the
// pattern. The header line gives the first row such a line end too.
int unstamped_rows(const std::string &table) { return count_of(table, "\n,"); }

TEST(Follow, RowsComeAsLinesAreWrittenAndTheFilesKeepEverything) {
    std::string dir = scratch_dir();
    std::string log = dir + "/run.log";
    write_file(log, PREAMBLE + logging_lines(0, 1));  // there before following: no time known
    Following tool({"--follow", "--out", dir + "/out", log});
    // Seeing sample 1 proves that the old lines have been read. Appending before that could let
    // sample 2 pass for an old line, and its row would then carry no time.
    ASSERT_TRUE(tool.out_has(",1,1,1,1050.11,")) << tool.err();
    // rfind with position 0 asks whether the output begins with this text. The row of sample 0
    // starts with a comma because its time is unknown, and its status is quoted because it holds
    // commas itself.
    EXPECT_EQ(tool.out().rfind(HEADER + ",1,0,0,1050.10,21.00,\"Oversembling on, Multimess, Continuously\"\n", 0), 0u)
        << tool.out();

    append_file(log, logging_line(2));
    ASSERT_TRUE(tool.out_has(",1,2,2,")) << tool.err();
    EXPECT_EQ(stamped_rows(tool.out()), 1);
    append_file(log, logging_line(5));  // 3 and 4 never came
    ASSERT_TRUE(tool.err_has("samples-missing run=1 first=3 last=4 count=2")) << tool.err();
    ASSERT_TRUE(tool.out_has(",1,5,5,"));

    // The exit comes before the comparisons below because stop reads what the tool still prints.
    // Until then out() and err() may lack the last lines that the files already hold, or the other
    // way round.
    EXPECT_EQ(tool.stop(), 0);
    // A run cut off by the end of following counts just the gap in its middle as missing: samples
    // 3 and 4, not those up to 1999.
    EXPECT_NE(tool.err().find("run-ended run=1 complete=no first_sample=0 last_sample=5 received=4 missing=2"),
              std::string::npos)
        << tool.err();
    // 24 lines are the 20 of PREAMBLE and the four samples 0, 1, 2 and 5.
    EXPECT_NE(tool.err().find("log-ended lines=24 runs=1 samples=4 missing=2"), std::string::npos) << tool.err();

    std::string out = dir + "/out";
    EXPECT_EQ(read_file(out + "/samples.csv"), tool.out());
    EXPECT_EQ(read_file(out + "/events.txt"), tool.err());
    std::string stamped = read_file(out + "/log.txt");
    // Every line, the old ones with an empty time before the tab.
    EXPECT_EQ(stamped.rfind("\tERROR com1\n\tERROR com2\n", 0), 0u) << stamped.substr(0, 100);
    EXPECT_EQ(count_of(stamped, "\n"), 24);
    // The two stamped lines are samples 2 and 5, which came while following. The other 22 have an
    // empty time.
    EXPECT_EQ(count_of(stamped, "Z\t"), 2);
    EXPECT_NE(stamped.find("Z\t" + logging_line(5)), std::string::npos);
    std::string page = read_file(out + "/index.html");
    EXPECT_NE(page.find("id=\"state\""), std::string::npos);
    EXPECT_NE(page.find(">ended<"), std::string::npos);
    EXPECT_EQ(page.find("http-equiv=\"refresh\""), std::string::npos);  // an ended run's page stays
    EXPECT_FALSE(file_exists(out + "/index.html.tmp"));
}

// With a stall time of 1 s the silence after sample 0 is long enough by itself, so the test just
// waits for the event instead of sleeping.
TEST(Follow, AWriterThatStopsIsAStallAndLinesAgainEndIt) {
    std::string dir = scratch_dir();
    std::string log = dir + "/run.log";
    write_file(log, PREAMBLE);
    Following tool({"--follow", "--stall", "1s", log});
    // The first sample is appended after the tool has said that it follows, so that it counts as a
    // new line and the silence after it is one the tool has watched.
    ASSERT_TRUE(tool.err_has(" following "));
    append_file(log, logging_line(0));
    ASSERT_TRUE(tool.out_has(",1,0,0,"));
    ASSERT_TRUE(tool.err_has(" stalled since=")) << tool.err();
    EXPECT_NE(tool.err().find(" for=1s"), std::string::npos);
    append_file(log, logging_line(1));
    ASSERT_TRUE(tool.err_has(" lines-again after=")) << tool.err();
    EXPECT_EQ(tool.stop(SIGINT), 0);
    // One stall for each silence, each ended by the lines after it. A slow
    // machine may let the preamble's silence last a second too.
    int stalls = count_of(tool.err(), " stalled ");
    EXPECT_EQ(stalls, count_of(tool.err(), " lines-again ")) << tool.err();
    EXPECT_GE(stalls, 1);
    EXPECT_NE(tool.err().find("stalls=" + std::to_string(stalls)), std::string::npos);
}

struct Restart {
    const char *name;
    bool replace;  // else cut shorter in place
    std::string event;
};

// GoogleTest finds this by the type of its argument and prints the case's name in failure messages
// instead of the bytes of the struct.
void PrintTo(const Restart &restart, std::ostream *out) { *out << restart.name; }

class FollowRestart : public testing::TestWithParam<Restart> {};

TEST_P(FollowRestart, TheFileIsReadAgainFromItsStart) {
    std::string dir = scratch_dir();
    std::string log = dir + "/run.log";
    // 31 samples make the first log clearly longer than the one written later, which has one
    // sample. The truncated case needs this, since the file must come out shorter than what was
    // read.
    write_file(log, PREAMBLE + logging_lines(0, 30));
    Following tool({"--follow", log});
    ASSERT_TRUE(tool.out_has(",1,30,30,"));
    // The pressure 1060.00 marks the new content, so a row of the second reading cannot be
    // mistaken for one of the first.
    std::string again = PREAMBLE + logging_line(0, "1060.00");
    if (GetParam().replace) {
        write_file(dir + "/new.log", again);
        // A rename within one folder swaps the file in a single step: the path leads to the old
        // file or to the new one, with no moment in which the log is absent.
        ASSERT_EQ(std::rename((dir + "/new.log").c_str(), log.c_str()), 0);
    } else {
        write_file(log, again);  // truncated, then written: shorter than before
    }
    ASSERT_TRUE(tool.err_has(GetParam().event + " lines_read=")) << tool.err();
    // Its lines come again from the first, stamped: they came while following.
    ASSERT_TRUE(tool.out_has("Z,2,0,0,1060.00,")) << tool.out();
    EXPECT_EQ(tool.stop(), 0);
    EXPECT_NE(tool.err().find("restarts=1"), std::string::npos) << tool.err();
}

// The case name becomes part of the test's name, so it must be unique in the list and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FollowRestart,
                         testing::Values(Restart{"replaced", true, "log-replaced"},
                                         Restart{"truncated", false, "log-truncated"}),
                         [](const testing::TestParamInfo<Restart> &info) { return std::string(info.param.name); });

// The folder exists but the log does not, so the tool has to wait for it. The count is taken after
// the stop, when the messages of the whole wait are in.
TEST(Follow, WaitsForTheLogToAppearAndSaysSoOnce) {
    std::string dir = scratch_dir();
    std::string log = dir + "/later.log";
    Following tool({"--follow", log});
    ASSERT_TRUE(tool.err_has(" waiting log=")) << tool.err();
    write_file(log, PREAMBLE + logging_line(0));
    ASSERT_TRUE(tool.out_has("Z,1,0,0,")) << tool.err();  // a file that came while following: its lines are stamped
    EXPECT_EQ(tool.stop(), 0);
    EXPECT_EQ(count_of(tool.err(), " waiting "), 1) << tool.err();
}

TEST(Follow, AWindowsLogReadsAsInTheSavedLogModeAndIsKeptByteForByte) {
    std::string dir = scratch_dir();
    std::string log;
    for (int i = 0; i < 3; i++)
        log += sample_line("1050.1" + std::to_string(i), "21.00", i, LOGGING_STATUS, CP437_DEGREE) + "\r\n";
    // The port line and the ROM line go in front so that a run can begin; they have Windows line
    // ends as well.
    log = "ow found on com3\r\n82060504030201A2\r\n" + log;
    // A lone dash reads the log from standard input. The tool then ends by itself at the end of
    // the input, so no stop is needed here.
    ToolRun run = run_tool({"--follow", "--out", dir, "-"}, nullptr, log);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(stamped_rows(run.out), 3) << run.out;
    EXPECT_NE(run.out.find(",1,2,2,1050.12,21.00,"), std::string::npos);
    std::string stamped = read_file(dir + "/log.txt");
    std::string lines;
    // Takes the time and the tab off each line of log.txt and joins the rest. The piece from at to
    // end + 1 includes the line feed, and a carriage return before it stays in the line, so the
    // result can be compared with the input byte for byte.
    for (std::size_t at = 0, end; (end = stamped.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = stamped.substr(at, end + 1 - at);
        lines += line.substr(line.find('\t') + 1);
    }
    EXPECT_EQ(lines, log);
}

TEST(Follow, TheStatusLineIsShownOnATerminalOnly) {
    std::string log = saved_log(PREAMBLE + logging_lines(0, 2));
    // script(1) gives the tool a terminal for its standard error.
    Command command;
    // The option e makes script exit with the tool's own code, which is what wait checks below.
    // The log is redirected inside the quoted command, so standard input is the file while the
    // output goes to the terminal. The typescript goes to /dev/null, as script also copies the
    // terminal to its standard output.
    command.words = {"script", "-qec", "'" + build_tool() + "' --follow - < '" + log + "'", "/dev/null"};
    command.out = Sink::pipe();
    ChildProcess terminal;
    ASSERT_TRUE(terminal.start(command));
    terminal.read_until(ChildProcess::Clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(terminal.wait(), 0);
    // The status line returns to the start of the line and clears it before it writes. The C
    // stands in a literal of its own because it would otherwise be read as one more hex digit of
    // the escape before it.
    EXPECT_NE(terminal.out().find("\r\033[Krunning, run 1, sample 2 of 1999, 1050.12 hPa, 21.00 \xC2\xB0" "C, 0 missing"),
              std::string::npos)
        << terminal.out();
    // Not a terminal: no status line.
    ToolRun ended = run_tool({"--follow", "-"}, nullptr, read_file(log));
    EXPECT_EQ(ended.err.find('\r'), std::string::npos);
    EXPECT_EQ(ended.err.find("\033"), std::string::npos);
}

// Lines on standard input count as coming while following, so the four rows have a time although
// the text was ready beforehand.
TEST(Follow, StandardInputIsFollowedToItsEnd) {
    ToolRun run = run_tool({"--follow", "-"}, nullptr, PREAMBLE + logging_lines(0, 2) + "ow found on com3\n" + logging_line(0));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(stamped_rows(run.out), 4) << run.out;
    EXPECT_EQ(unstamped_rows(run.out), 0);
    // The next port line shows that the program went on, so run 1 is complete and is measured
    // against its 2000 samples: 2000 less the 3 received is 1997. The second run is still open at
    // the end and adds nothing missing.
    EXPECT_NE(run.err.find("run-ended run=1 complete=yes first_sample=0 last_sample=2 received=3 missing=1997"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("log-ended lines=25 runs=2 samples=4 missing=1997"), std::string::npos) << run.err;
}

struct BadFolder {
    const char *name;
    std::string folder;  // "FILE" stands for a file where the folder should be
};

void PrintTo(const BadFolder &bad, std::ostream *out) { *out << bad.name; }

class FollowBadFolder : public testing::TestWithParam<BadFolder> {};

TEST_P(FollowBadFolder, ExitsWith2BeforeAnythingIsRead) {
    std::string folder = GetParam().folder;
    // The path asked for then leads through a regular file, so no folder can be made below it.
    if (folder == "FILE") {
        folder = scratch_dir() + "/taken";
        write_file(folder, "");
    }
    std::string log = scratch_dir() + "/run.log";
    write_file(log, PREAMBLE + logging_line(0));
    ToolRun run = run_tool({"--follow", "--out", folder + "/out", log});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("sensortest-log: cannot use " + folder + "/out as the output folder: "), std::string::npos)
        << run.err;
    // Not even the table's header is printed, so the folder must be tried before the output
    // begins.
    EXPECT_EQ(run.out, "");
}

// The folder under /proc/sys refuses new entries even to root, so this case does not depend on who
// runs the tests.
INSTANTIATE_TEST_SUITE_P(Cases, FollowBadFolder,
                         testing::Values(BadFolder{"a_file_in_the_way", "FILE"},
                                         BadFolder{"a_folder_no_one_may_write", "/proc/sys"}),
                         [](const testing::TestParamInfo<BadFolder> &info) { return std::string(info.param.name); });

TEST(Follow, AnEndlessLineIsCutNamedAndFollowingGoesOn) {
    std::string dir = scratch_dir();
    std::string endless(3 * 1024 * 1024, 'x');
    ToolRun run = run_tool({"--follow", "--out", dir, "-"}, nullptr, PREAMBLE + endless + "\n" + logging_lines(0, 1));
    EXPECT_EQ(run.exit_code, 0) << run.err.substr(0, 500);
    EXPECT_NE(run.err.find("line-cut line=21 length_kept=65536"), std::string::npos) << run.err.substr(0, 500);
    EXPECT_EQ(stamped_rows(run.out), 2);
    EXPECT_NE(run.err.find("cut_lines=1"), std::string::npos);
    std::string stamped = read_file(dir + "/log.txt");
    // The kept 65536 bytes leave 4464 for the preamble, the two samples and their times. Had more
    // of the long line been written, the file would be over the limit.
    EXPECT_LT(stamped.size(), 70000u);
    EXPECT_NE(stamped.find("\t" + std::string(65536, 'x') + "\n"), std::string::npos);
}

TEST(Follow, WithoutGnuplotThePageGoesOnAndSaysWhyOnce) {
    std::string dir = scratch_dir();
    // A folder without programs as the whole PATH means that no gnuplot can be found, whatever the
    // machine has installed.
    std::string empty_path = scratch_dir();
    ToolRun run = run_tool({"--follow", "--out", dir, "-"}, &empty_path, PREAMBLE + logging_lines(0, 3));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count_of(run.err, "picture-failed reason=\"gnuplot is missing"), 1) << run.err;
    EXPECT_FALSE(file_exists(dir + "/run.png"));
    std::string page = read_file(dir + "/index.html");
    EXPECT_NE(page.find("no picture: gnuplot is missing"), std::string::npos);
    // 1050.13 is the pressure of sample 3, the last one: the page's table is filled although there
    // is no picture.
    EXPECT_NE(page.find("<td>1050.13</td>"), std::string::npos);
}

bool have_gnuplot() { return sensorlog::picture::find_on_path("gnuplot", sensorlog::picture::search_path()).has_value(); }

// The pixels of a colour in the picture, the legend on the right left out.
int pixels_near(const Image &image, const Rgb &colour) {
    // The left eight tenths are counted, which is 640 columns of a picture 800 wide. The legend
    // shows the colours too and would make a run seem drawn that has no curve.
    return logtest::pixels_near(image, colour, 0, 0, image.width * 8 / 10, image.height);
}

TEST(Follow, AHangingGnuplotIsStoppedAfter60SecondsAndNeverRunsTwice) {
    // A stand-in gnuplot that never ends, and counts its starts.
    std::string bin = scratch_dir();
    // With exec the sleep takes the place of the shell and keeps its process number, so stopping
    // the started process stops the sleep too, and no child stays behind.
    write_file(bin + "/gnuplot", "#!/bin/sh\necho started >> '" + bin + "/starts'\nexec sleep 1000\n");
    ASSERT_EQ(chmod((bin + "/gnuplot").c_str(), 0755), 0);
    std::string path = bin + ":/usr/bin:/bin";
    std::string dir = scratch_dir();
    std::string log = dir + "/run.log";
    write_file(log, "");
    Following tool({"--follow", "--out", dir + "/out", "--every", "1s", log}, &path);
    ASSERT_TRUE(tool.err_has(" following "));
    for (int i = 0; i < 4; i++) {  // new points for a picture every second
        append_file(log, (i == 0 ? PREAMBLE : "") + logging_line(i));
        ASSERT_TRUE(tool.out_has("," + std::to_string(i) + "," + std::to_string(i) + ","));
        sleep(1);
    }
    // The default wait of 30 s would give up before the tool's own limit of 60 s is over, hence
    // the longer one.
    ASSERT_TRUE(tool.err_has(" picture-failed reason=\"gnuplot took longer than 60 s and was stopped", std::chrono::seconds(120)))
        << tool.err();
    // While it hung, no other was started, though new points asked for a picture every second.
    EXPECT_EQ(count_of(read_file(bin + "/starts"), "started"), 1);
    EXPECT_EQ(tool.stop(), 0);
    EXPECT_EQ(count_of(tool.err(), "picture-failed"), 1) << tool.err();  // named once
    EXPECT_FALSE(file_exists(dir + "/out/run.png.tmp"));
}

TEST(Follow, ThePictureAndThePageHoldEveryRun) {
    ASSERT_TRUE(have_gnuplot()) << "gnuplot is needed: apt-get install gnuplot-nox";
    std::string dir = scratch_dir();
    std::string log = dir + "/run.log";
    write_file(log, "");
    Following tool({"--follow", "--out", dir + "/out", "--size", "800x600", log});
    ASSERT_TRUE(tool.err_has(" following "));
    // Two runs a second apart on the time axis.
    append_file(log, PREAMBLE + logging_lines(0, 40));
    ASSERT_TRUE(tool.out_has(",1,40,40,"));
    sleep(1);
    // The port line and the ROM line end run 1 and open run 2, whose samples count from 0 again.
    append_file(log, "ow found on com3\n82060504030201A2\n" + logging_lines(0, 40));
    ASSERT_TRUE(tool.out_has(",2,40,40,"));
    ASSERT_EQ(tool.stop(), 0) << tool.err();

    std::string out = dir + "/out";
    Image image = decode_png(read_file(out + "/run.png"));
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.width, 800);
    EXPECT_EQ(image.height, 600);
    // Each run has its own colour, so more than 100 pixels near it to the left of the legend show
    // that the run's curve was drawn.
    for (int run_number : {1, 2})
        EXPECT_GT(pixels_near(image, parse_colour(sensorlog::text::run_colour(run_number))), 100) << "run " << run_number;
    EXPECT_FALSE(file_exists(out + "/run.png.tmp"));
    std::string page = read_file(out + "/index.html");
    EXPECT_NE(page.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);  // the picture inside
    // With no web address and no script in it, the page can be opened from the disk without a
    // network.
    EXPECT_EQ(page.find("http://"), std::string::npos);
    EXPECT_EQ(page.find("https://"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // The two runs give 82 samples, of which the table keeps 20. The pattern is the start of a row
    // whose first cell is a time, by the first two digits of its year.
    EXPECT_EQ(count_of(page, "<tr><td>20"), 20);  // the last 20 samples
}

}  // namespace
