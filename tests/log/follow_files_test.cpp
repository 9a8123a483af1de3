// The files of sensortest-log as a bench needs them: nothing outside the
// output folder is touched through a link planted in it (by the follower or
// the report), every signal that ends a terminal session ends the follower
// cleanly, a full file system never spoils a good picture, a failed write of
// standard output is named, the files the tool reads must be files, and a
// log cut and written again at once is read again from its start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/log/follow_runner.h"
#include "tests/log/log_fragments.h"
#include "tests/log/png_reader.h"
#include "tests/log/tool_runner.h"
#include "tests/support/build_path.h"
#include "tests/support/child_process.h"
#include "tests/support/small_file_system.h"
#include "tools/log/picture/gnuplot.h"
#include "tools/log/picture/script.h"
#include "tools/log/text/run_colour.h"

namespace {

using namespace logtest;

const std::string HEADER = "received,run,sample,minute,pressure_hpa,temperature_c,status\n";

bool have_gnuplot() { return sensorlog::picture::find_on_path("gnuplot", sensorlog::picture::search_path()).has_value(); }

std::string tool_path() { return build_path(SENSORTEST_LOG); }

bool is_regular(const std::string &path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The names in a folder that end in .tmp.
int temporary_files(const std::string &dir) {
    Command list;
    list.words = {"ls", "-a", dir};
    return count_of(run_to_end(list).out, ".tmp\n");
}

// A file outside the folder that a link planted in it names: it must stay as it is.
struct Target {
    std::string path;
    std::string text;
};

Target plant_link(const std::string &outside, const std::string &folder, const std::string &name) {
    Target target{outside + "/" + name + ".precious", "precious: " + name + "\n"};
    write_file(target.path, target.text);
    EXPECT_EQ(symlink(target.path.c_str(), (folder + "/" + name).c_str()), 0) << name;
    return target;
}

// A follower of log into out while count samples are written to it (so
// that they come with their time and are drawn), stopped once its table
// holds the last: its exit code.
int follow_until_stopped(const std::string &log, const std::string &out, int count) {
    write_file(log, "");
    Following tool({"--follow", "--out", out, log});
    EXPECT_TRUE(tool.err_has(" following ")) << tool.err();
    append_file(log, PREAMBLE + logging_lines(0, count - 1));
    EXPECT_TRUE(tool.out_has(",1," + std::to_string(count - 1) + ",")) << tool.err();
    int code = tool.stop();
    EXPECT_EQ(tool.err().find("-failed"), std::string::npos) << tool.err();
    return code;
}

// The files the follower makes new beside their place and renames over it:
// a link in their place, or in their temporary's, is removed or replaced,
// never followed.
const std::vector<std::string> REWRITTEN = {"index.html",       "index.html.tmp",          "run.png",
                                            "run.png.tmp",      "follow-position",         "follow-position.tmp",
                                            ".sensortest-log-probe.tmp"};

TEST(OutputFolderLinks, TheFollowersRewrittenFilesReplaceTheLinksAndLeaveTheirTargets) {
    ASSERT_TRUE(have_gnuplot()) << "gnuplot is needed: apt-get install gnuplot-nox";
    std::string outside = scratch_dir(), out = scratch_dir();
    std::vector<Target> targets;
    for (const std::string &name : REWRITTEN) targets.push_back(plant_link(outside, out, name));
    EXPECT_EQ(follow_until_stopped(outside + "/run.log", out, 6), 0);

    for (const Target &target : targets) EXPECT_EQ(read_file(target.path), target.text) << target.path;
    for (const char *name : {"index.html", "run.png", "follow-position"}) EXPECT_TRUE(is_regular(out + "/" + name)) << name;
    EXPECT_EQ(temporary_files(out), 0);
    EXPECT_EQ(decode_png(read_file(out + "/run.png")).error, "");
}

// The files that grow line by line, and what else may stand in their place.
struct InTheWay {
    const char *name;
    std::string file;
    const char *kind;  // "link", "FIFO", "folder"
    std::string said;  // a part of the message
};

void PrintTo(const InTheWay &way, std::ostream *out) { *out << way.name; }

class OutputFolderInTheWay : public testing::TestWithParam<InTheWay> {};

TEST_P(OutputFolderInTheWay, IsRefusedWithItsNameAndNothingOutsideIsTouched) {
    const InTheWay &way = GetParam();
    std::string outside = scratch_dir(), out = scratch_dir();
    std::string path = out + "/" + way.file;
    Target target;
    if (std::string(way.kind) == "link") target = plant_link(outside, out, way.file);
    if (std::string(way.kind) == "FIFO") ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    if (std::string(way.kind) == "folder") ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    // A FIFO is never opened to wait for a reader: the tool ends at once.
    // (Standard input is empty: the tool ends before it would read it.)
    ToolRun run = run_tool({"--follow", "--out", out, "-"});
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find(path + ": " + way.said), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    if (!target.path.empty()) EXPECT_EQ(read_file(target.path), target.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFolderInTheWay,
    testing::Values(InTheWay{"table_link", "samples.csv", "link", "it is a link"},
                    InTheWay{"stamped_log_link", "log.txt", "link", "it is a link"},
                    InTheWay{"events_link", "events.txt", "link", "it is a link"},
                    InTheWay{"stamped_log_fifo", "log.txt", "FIFO", "it is a FIFO"},
                    InTheWay{"events_folder", "events.txt", "folder", std::strerror(EISDIR)}),
    [](const testing::TestParamInfo<InTheWay> &info) { return std::string(info.param.name); });

TEST(OutputFolderLinks, TheReportReplacesTheLinksAndLeavesTheirTargets) {
    std::string outside = scratch_dir(), out = scratch_dir();
    std::vector<Target> targets;
    for (const char *name :
         {"report.json", "report.json.tmp", "report.html", "report.html.tmp", ".sensortest-log-probe.tmp"})
        targets.push_back(plant_link(outside, out, name));
    std::string log = outside + "/run.log";
    write_file(log, PREAMBLE + logging_lines(0, 5));
    ToolRun run = run_tool({"--report", "--out", out, log});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const Target &target : targets) EXPECT_EQ(read_file(target.path), target.text) << target.path;
    EXPECT_TRUE(is_regular(out + "/report.json"));
    EXPECT_NE(read_file(out + "/report.html").find("<html"), std::string::npos);
    EXPECT_EQ(temporary_files(out), 0);
}

TEST(FollowRestartOnAFolder, StandardInputIsReadAsNewAfterWhatWasKeptAndFreshStartsAnew) {
    std::string out = scratch_dir();
    std::string first_run = PREAMBLE + logging_lines(0, 4), second_run = PREAMBLE + logging_lines(0, 2);
    ASSERT_EQ(run_tool({"--follow", "--out", out, "-"}, nullptr, first_run).exit_code, 0);
    std::string kept_events = read_file(out + "/events.txt");

    // Started again on the folder: the run before is rebuilt (its figures,
    // the page's counts), and standard input is another log, read as new.
    ToolRun again = run_tool({"--follow", "--out", out, "-"}, nullptr, second_run);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.err.find(" follower-restarted lines=25 samples=5 runs=1 log=\"standard input\" "
                             "from=\"the start of standard input, read as new\"\n"),
              std::string::npos)
        << again.err;
    EXPECT_NE(again.err.find(" log-ended lines=48 runs=2 samples=8 "), std::string::npos) << again.err;
    // Only the new rows are printed, as the second run.
    EXPECT_EQ(again.out.rfind(HEADER, 0), 0u);
    EXPECT_EQ(count_of(again.out, "\n"), 1 + 3);
    EXPECT_EQ(count_of(again.out, "Z,2,"), 3) << again.out;
    EXPECT_EQ(count_of(read_file(out + "/samples.csv"), "\n"), 1 + 5 + 3);
    EXPECT_EQ(count_of(read_file(out + "/log.txt"), "\n"), 25 + 23);
    EXPECT_EQ(read_file(out + "/events.txt").rfind(kept_events, 0), 0u);
    EXPECT_NE(read_file(out + "/index.html").find("<th>runs</th><td class=\"text\">2</td>"), std::string::npos);
    // The picture is rebuilt from log.txt too: both runs are in it.
    if (have_gnuplot()) {
        Image image = decode_png(read_file(out + "/run.png"));
        ASSERT_EQ(image.error, "");
        for (int run_number : {1, 2})
            EXPECT_GT(pixels_near(image, parse_colour(sensorlog::text::run_colour(run_number)), 0, 0, image.width * 8 / 10,
                                  image.height),
                      20)
                << "run " << run_number;
    }

    ToolRun fresh = run_tool({"--follow", "--out", out, "--fresh", "-"}, nullptr, second_run);
    EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
    EXPECT_NE(fresh.err.find("starting " + out + " afresh"), std::string::npos) << fresh.err;
    EXPECT_EQ(fresh.err.find("follower-restarted"), std::string::npos);
    EXPECT_EQ(read_file(out + "/samples.csv"), fresh.out);
    EXPECT_EQ(count_of(read_file(out + "/log.txt"), "\n"), 23);
}

class FollowStopSignal : public testing::TestWithParam<int> {};

TEST_P(FollowStopSignal, EndsTheFollowerCleanly) {
    std::string dir = scratch_dir();
    std::string log = dir + "/run.log", out = dir + "/out";
    write_file(log, PREAMBLE + logging_lines(0, 9));
    Following tool({"--follow", "--out", out, log});
    ASSERT_TRUE(tool.out_has(",1,9,9,")) << tool.err();
    append_file(log, logging_lines(10, 19));
    ASSERT_TRUE(tool.out_has(",1,19,19,")) << tool.err();
    EXPECT_EQ(tool.stop(GetParam()), 0) << tool.err();
    EXPECT_NE(tool.err().find(" log-ended lines=40 runs=1 samples=20 "), std::string::npos) << tool.err();
    EXPECT_NE(read_file(out + "/index.html").find(">ended<"), std::string::npos);
    EXPECT_EQ(count_of(read_file(out + "/samples.csv"), "\n"), 21);
    EXPECT_EQ(count_of(read_file(out + "/log.txt"), "\n"), 40);
    EXPECT_EQ(temporary_files(out), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, FollowStopSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int> &info) { return std::string(strsignal(info.param)); });

// A command line of the tool run by the shell with standard output on
// /dev/full, or closed.
struct Unwritable {
    const char *name;
    std::string arguments;  // LOG and OUT stand for a saved log and an output folder
    std::string redirection;
    int exit_code;
};

void PrintTo(const Unwritable &unwritable, std::ostream *out) { *out << unwritable.name; }

class StandardOutputUnwritable : public testing::TestWithParam<Unwritable> {};

TEST_P(StandardOutputUnwritable, IsNamedOnceAndEndsTheToolUnlessAFolderGoesOn) {
    const Unwritable &c = GetParam();
    std::string dir = scratch_dir();
    std::string log = dir + "/run.log", out = dir + "/out";
    write_file(log, PREAMBLE + logging_lines(0, 999));
    std::string arguments = c.arguments;
    for (auto [from, to] : {std::pair<std::string, std::string>{"LOG", log}, {"OUT", out}})
        if (std::size_t at = arguments.find(from); at != std::string::npos) arguments.replace(at, from.size(), to);
    // Standard input from the log too, so that a tool that ends early leaves no writer on a broken pipe.
    Command command;
    command.words = {"sh", "-c", "'" + tool_path() + "' " + arguments + " < '" + log + "' " + c.redirection};
    ToolRun run = run_to_end(command);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    int named = count_of(run.err, "cannot write the table to standard output: ") +
                count_of(run.err, "cannot write the report to standard output: ") +
                count_of(run.err, " write-failed file=\"standard output\" reason=");
    EXPECT_EQ(named, 1) << run.err;
    // With an output folder following goes on: its table is whole.
    if (c.arguments.find("OUT") != std::string::npos)
        EXPECT_EQ(count_of(read_file(out + "/samples.csv"), "\n"), 1001);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardOutputUnwritable,
    testing::Values(Unwritable{"table_on_a_full_disk", "LOG", "> /dev/full", 5},
                    Unwritable{"table_on_a_closed_output", "LOG", ">&-", 5},
                    Unwritable{"json_on_a_full_disk", "--json LOG", "> /dev/full", 5},
                    Unwritable{"report_on_a_full_disk", "--report LOG", "> /dev/full", 5},
                    Unwritable{"follower_without_a_folder", "--follow -", "> /dev/full", 5},
                    Unwritable{"follower_with_a_folder", "--follow --out OUT -", "> /dev/full", 0}),
    [](const testing::TestParamInfo<Unwritable> &info) { return std::string(info.param.name); });


bool holds_whole_lines(const std::string &text) { return text.empty() || text.back() == '\n'; }

TEST(FullFileSystem, AGoodPictureStaysGoodAndTheFilesGoOnOnceThereIsRoom) {
    ASSERT_TRUE(have_gnuplot()) << "gnuplot is needed: apt-get install gnuplot-nox";
    std::string dir = scratch_dir();
    std::string log = dir + "/run.log", out = dir + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::string refused = mount_small_file_system(out);
    if (!refused.empty()) GTEST_SKIP() << "a full file system cannot be made here: " << refused;

    write_file(log, "");
    Following tool({"--follow", "--out", out, "--every", "1s", log});
    ASSERT_TRUE(tool.err_has(" following ")) << tool.err();
    append_file(log, PREAMBLE + logging_lines(0, 39));
    ASSERT_TRUE(tool.out_has(",1,39,39,")) << tool.err();
    std::string good;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (good.empty() && std::chrono::steady_clock::now() < deadline) {
        std::string png = read_file(out + "/run.png");
        if (!png.empty() && decode_png(png).error.empty()) good = png;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(good.empty()) << tool.err();

    // More lines than the last pages of the files have room for.
    std::string filler = fill_file_system(out);
    append_file(log, logging_lines(40, 199));
    ASSERT_TRUE(tool.out_has(",1,199,199,")) << tool.err();
    ASSERT_TRUE(tool.err_has(" picture-failed reason=")) << tool.err();
    ASSERT_TRUE(tool.err_has(" page-failed file=" + out + "/index.html reason=")) << tool.err();
    EXPECT_EQ(read_file(out + "/run.png"), good);
    EXPECT_EQ(temporary_files(out), 0);
    for (const char *name : {"samples.csv", "log.txt", "events.txt"})
        EXPECT_TRUE(holds_whole_lines(read_file(out + "/" + name))) << name;

    ASSERT_EQ(unlink(filler.c_str()), 0);
    append_file(log, logging_lines(200, 209));
    EXPECT_TRUE(file_holds(out + "/samples.csv", ",1,209,209,")) << tool.err();
    EXPECT_EQ(tool.stop(), 0);
    EXPECT_EQ(count_of(tool.err(), " write-failed file=" + out + "/log.txt reason="), 1) << tool.err();
    EXPECT_EQ(count_of(tool.err(), " picture-failed "), 1) << tool.err();
    EXPECT_EQ(decode_png(read_file(out + "/run.png")).error, "");  // the last picture, drawn once there was room
    EXPECT_EQ(temporary_files(out), 0);
}

// A file the tool reads that is no file: a folder, a FIFO (never opened,
// so never waited on).
struct NotAFile {
    const char *name;
    std::vector<std::string> args;  // FOLDER and FIFO stand for such
    std::string said;
};

void PrintTo(const NotAFile &c, std::ostream *out) { *out << c.name; }

class InputNotAFile : public testing::TestWithParam<NotAFile> {};

TEST_P(InputNotAFile, EndsTheToolAtOnceWithExit2AndTheReason) {
    std::string dir = scratch_dir();
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = GetParam().args;
    for (std::string &arg : args) {
        if (arg == "FOLDER") arg = dir;
        if (arg == "FIFO") arg = fifo;
    }
    ToolRun run = run_tool(args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

const std::string MQTT = "mqtt://127.0.0.1:1/bench";

INSTANTIATE_TEST_SUITE_P(
    Cases, InputNotAFile,
    testing::Values(NotAFile{"follow_limits_folder", {"--follow", "--limits", "FOLDER", "-"}, ": Is a directory"},
                    NotAFile{"follow_limits_fifo", {"--follow", "--limits", "FIFO", "-"}, "fifo: it is a FIFO"},
                    NotAFile{"report_limits_folder", {"--report", "--limits", "FOLDER", "-"}, ": Is a directory"},
                    NotAFile{"report_limits_fifo", {"--report", "--limits", "FIFO", "-"}, "fifo: it is a FIFO"},
                    NotAFile{"mqtt_login_fifo", {"--follow", "--mqtt", MQTT, "--mqtt-auth", "FIFO", "-"},
                             "--mqtt-auth"},
                    NotAFile{"mqtt_ca_fifo", {"--follow", "--mqtt", MQTT, "--mqtt-ca", "FIFO", "-"}, "--mqtt-ca"},
                    NotAFile{"saved_log_fifo", {"FIFO"}, "fifo: it is a FIFO"},
                    NotAFile{"report_log_fifo", {"--report", "FIFO"}, "fifo: it is a FIFO"}),
    [](const testing::TestParamInfo<NotAFile> &info) { return std::string(info.param.name); });

TEST(FollowRewrite, ALogCutAndWrittenAgainAtOnceIsReadAgainWhole) {
    std::string dir = scratch_dir();
    std::string log = dir + "/run.log";
    write_file(log, PREAMBLE + logging_lines(0, 9));
    Following tool({"--follow", log});
    ASSERT_TRUE(tool.out_has(",1,9,9,")) << tool.err();
    constexpr int TRIES = 8;
    for (int k = 1; k <= TRIES; k++) {
        // Cut and written again in one go, each time longer than before,
        // with a pressure of its own.
        std::string pressure = "1061.0" + std::to_string(k);
        std::string text = PREAMBLE;
        int count = 10 + 2 * k;
        for (int i = 0; i < count; i++) text += logging_line(i, pressure);
        write_file(log, text);
        ASSERT_TRUE(tool.out_has("," + std::to_string(count - 1) + "," + std::to_string(count - 1) + "," + pressure +
                                 ","))
            << "try " << k << "\n"
            << tool.err();
    }
    EXPECT_EQ(tool.stop(), 0);
    EXPECT_EQ(count_of(tool.err(), " log-truncated "), TRIES) << tool.err();
    for (int k = 1; k <= TRIES; k++)
        EXPECT_EQ(count_of(tool.out(), ",1061.0" + std::to_string(k) + ",21.00,"), 10 + 2 * k) << "try " << k;
}

}  // namespace
