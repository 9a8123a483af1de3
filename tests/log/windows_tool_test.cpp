// The cross-built sensortest-log.exe under Wine, beside the POSIX build: on a
// saved log its table is the POSIX tool's, byte for byte, whatever form the
// log is in; following a log that grows, its rows come as the lines do, it
// stops cleanly on Ctrl-C (SIGINT, which Wine hands to the console's handler)
// and keeps its files in the output folder. Wine's PATH holds no gnuplot, so
// the picture is named as missing once and the rest goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/log/follow_runner.h"
#include "tests/log/log_fragments.h"
#include "tests/log/tool_runner.h"
#include "tests/support/build_path.h"
#include "tests/support/child_process.h"
#include "tests/support/program_runner.h"
#include "tests/support/scenario_text.h"
#include "tests/support/windows_text.h"

namespace {

using namespace logtest;

const std::string WINDOWS_TOOL = build_path(SENSORTEST_WINDOWS_BIN) + "/sensortest-log.exe";
const std::string WINDOWS_PROGRAM = build_path(SENSORTEST_WINDOWS_BIN) + "/sim/sensortest.exe";

// Wine itself says nothing.
Command windows_command(const std::vector<std::string> &args) {
    Command command;
    command.words = {"env", "WINEDEBUG=-all", "wine", WINDOWS_TOOL};
    command.words.insert(command.words.end(), args.begin(), args.end());
    return command;
}

// Runs the Windows tool to its end; its standard input is the text input
// (empty: /dev/null); a folder in wine_path is added to Wine's PATH.
ToolRun run_windows_tool(const std::vector<std::string> &args, const std::string &input = "",
                         const std::string &wine_path = "") {
    Command command = windows_command(args);
    if (!input.empty()) command.input = input;
    if (!wine_path.empty()) command.environment["WINEPATH"] = wine_path;
    return run_to_end(command);
}

std::string logged(int number, const std::string &pressure = "1051.09") {
    return sample_line(pressure, "21.50", number, LOGGING_STATUS) + "\n";
}

// What the Windows program prints on the simulated network up to its first
// logging sample: CP437's degree sign and CR LF, as it really comes.
std::string windows_program_log() {
    std::string dir = logtest::scratch_dir();
    ProgramOptions options{scenario::exit_after(0) + scenario::adapter_on(3) +
                           scenario::sensor_device("A2 01 02 03 04 05 06 82", 101325, 215)};
    options.executable = WINDOWS_PROGRAM;
    options.launcher = {"env", "WINEDEBUG=-all", "wine"};
    options.stdout_file = dir + "/out.txt";
    options.kill_when = "  (0)\r\n";  // the logging run's first line; the next one is a minute away
    options.timeout_s = 60;
    run_program(options);
    return read_file(options.stdout_file);
}

// A run of count samples whose values wander, with two samples missing.
std::string wandering_run(int count) {
    std::string log = "ow found on com3\n82060504030201A2\n";
    for (int i = 0; i < count; i++) {
        if (i == 7 || i == 20) continue;
        char pressure[16], temperature[16];
        std::snprintf(pressure, sizeof pressure, "%.2f", 1051.0 + (i * 7 % 13) / 100.0 + i / 50.0);
        std::snprintf(temperature, sizeof temperature, "%.2f", 21.0 + (i * 5 % 11) / 100.0);
        log += sample_line(pressure, temperature, i, LOGGING_STATUS) + "\n";
    }
    return log;
}

TEST(WindowsTool, ASavedLogGivesThePosixToolsTableAndReportByteForByte) {
    std::string posix_log = PREAMBLE + logged(0) + logged(1, "1051.19") + logged(4, "1051.49") +
                            "not a line the program prints\n" + "ow found on com3\n" + logged(0);
    std::string from_windows = windows_program_log();
    ASSERT_NE(from_windows.find("\xF8" "C  (0)\r\n"), std::string::npos) << "the Windows program printed no sample";
    const struct {
        const char *name;
        std::string log;
    } cases[] = {
        {"a POSIX log", posix_log},
        {"the same log as the Windows program prints it", windows_form(posix_log)},
        {"the Windows program's own log, more samples after it",
         from_windows + windows_form(logged(1, "1051.19") + logged(3, "1051.39"))},
        {"a log cut off in its last line", windows_form(PREAMBLE + logged(0)) + "Oversembling on, 10"},
        {"a log without samples", windows_form(PREAMBLE)},
        {"a longer run whose values wander", windows_form(PREAMBLE + wandering_run(60))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = logtest::scratch_dir();
        write_file(dir + "/run.log", c.log);
        for (const char *source : {"file", "standard input"}) {
            SCOPED_TRACE(source);
            bool file = std::string(source) == "file";
            std::vector<std::string> args = {file ? dir + "/run.log" : "-"};
            ToolRun posix = run_tool(args, nullptr, file ? "" : c.log);
            ToolRun windows = run_windows_tool(args, file ? "" : c.log);
            EXPECT_FALSE(posix.out.empty());
            EXPECT_EQ(windows.out, posix.out) << "the table's bytes, LF line ends included";
            EXPECT_EQ(windows.exit_code, posix.exit_code);
            // Messages are the console's text: CR LF on Windows.
            EXPECT_EQ(normalised(windows.err), posix.err);

            // The report's figures too, to the last digit.
            std::vector<std::string> report = {"--report", args[0]};
            ToolRun posix_report = run_tool(report, nullptr, file ? "" : c.log);
            ToolRun windows_report = run_windows_tool(report, file ? "" : c.log);
            EXPECT_EQ(windows_report.out, posix_report.out);
            EXPECT_EQ(windows_report.exit_code, posix_report.exit_code);
        }
    }
}

// What the cross toolchain's objdump tells of a program's headers.
std::string program_headers(const std::string &program) {
    std::string dump;
    FILE *pipe = popen(("i686-w64-mingw32-objdump -p '" + program + "'").c_str(), "r");
    if (pipe == nullptr) return dump;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) dump.append(buffer, n);
    pclose(pipe);
    return dump;
}

// The DLLs a program imports, by the names its import table gives.
std::set<std::string> imported_dlls(const std::string &dump) {
    std::set<std::string> dlls;
    for (std::size_t at = dump.find("DLL Name: "); at != std::string::npos; at = dump.find("DLL Name: ", at + 1))
        dlls.insert(dump.substr(at + 10, dump.find('\n', at) - at - 10));
    return dlls;
}

// Its command line reads as the POSIX tool's: the usage of a mode, the
// version, and a mistake in one line with where the usage is.
TEST(WindowsTool, ReadsItsCommandLineAsThePosixToolDoes) {
    std::string dir = logtest::scratch_dir();
    std::string log = dir + "/run.log";
    write_file(log, PREAMBLE + logged(0));
    const std::vector<std::vector<std::string>> lines = {
        {"--report", "--help"},
        {"--version"},
        {"--report", "--mqtt", "mqtt://broker/lab", log},
        {"--colour", log},
        {"--follow", "-", "--out"},
        {"--plot=" + dir + "/run.png", "--size", "50x50", log},
        {"--report", "--limits=" + dir, log},
    };
    for (const std::vector<std::string> &line : lines) {
        ToolRun windows = run_windows_tool(line);
        ToolRun posix = run_tool(line);
        EXPECT_EQ(windows.exit_code, posix.exit_code) << line[0] << " " << line[1];
        EXPECT_EQ(windows.out, posix.out);
        EXPECT_EQ(normalised(windows.err), posix.err);  // standard error is text: CR LF on Windows
    }
}

TEST(WindowsTool, Is32BitAndNeedsNoDllButTheSystems) {
    std::string dump = program_headers(WINDOWS_TOOL);
    EXPECT_NE(dump.find("file format pei-i386"), std::string::npos);
    EXPECT_EQ(imported_dlls(dump), (std::set<std::string>{"KERNEL32.dll", "msvcrt.dll"}))
        << "the C and C++ run-time and the thread library are linked in";
}

TEST(WindowsTool, WithoutGnuplotOnPathThePlotIsNamedAsMissing) {
    std::string dir = logtest::scratch_dir();
    write_file(dir + "/run.log", windows_form(PREAMBLE + logged(0)));
    ToolRun run = run_windows_tool({"--plot", dir + "/run.png", dir + "/run.log"});
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_NE(run.err.find("gnuplot is missing (not found on PATH). Install it, and put the folder that holds "
                           "gnuplot.exe on PATH"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(file_exists(dir + "/run.png"));
}

// The stand-in gnuplot.exe of the Windows build (tests/log/gnuplot_standin_windows.cpp):
// its picture is the PNG signature and the script it was sent.
const std::string STANDIN_FOLDER = build_path(SENSORTEST_WINDOWS_BIN) + "/gnuplot-standin";
const std::string PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

TEST(WindowsTool, WithGnuplotOnPathItIsFedTheScriptAndItsPictureKept) {
    if (!file_exists(STANDIN_FOLDER + "/gnuplot.exe")) GTEST_SKIP() << "the Windows build has no stand-in gnuplot";
    std::string dir = logtest::scratch_dir();
    std::string log = windows_form(PREAMBLE + wandering_run(30));
    write_file(dir + "/run.log", log);

    // A saved log.
    ToolRun saved = run_windows_tool({"--plot", dir + "/run.png", dir + "/run.log"}, "", STANDIN_FOLDER);
    EXPECT_EQ(saved.exit_code, 0) << saved.err;
    std::string picture = read_file(dir + "/run.png");
    EXPECT_EQ(picture.rfind(PNG_SIGNATURE + "set encoding utf8\n", 0), 0u) << picture.substr(0, 200);
    EXPECT_NE(picture.find(" 1051.09 "), std::string::npos) << "the samples go with the script";

    // Followed: the picture is drawn at the end, and the page holds it.
    std::string out = dir + "/out";
    ToolRun followed = run_windows_tool({"--follow", "--out", out, "-"}, log, STANDIN_FOLDER);
    EXPECT_EQ(followed.exit_code, 0) << followed.err;
    EXPECT_EQ(followed.err.find(" picture-failed "), std::string::npos) << followed.err;
    picture = read_file(out + "/run.png");
    EXPECT_EQ(picture.rfind(PNG_SIGNATURE, 0), 0u);
    EXPECT_NE(picture.find("$points << EOD\n"), std::string::npos) << "the points go with the script";
    EXPECT_NE(picture.find(" 1051.00 21.00 "), std::string::npos) << "the first sample is kept";
    EXPECT_FALSE(file_exists(out + "/run.png.tmp"));
    EXPECT_NE(read_file(out + "/index.html").find("src=\"data:image/png;base64,iVBORw0KGg"), std::string::npos);

    // A gnuplot that fails (the stand-in does when the script, here the
    // picture's title, asks it to) leaves no picture.
    write_file(dir + "/exit-code 4.log", log);
    ToolRun failed = run_windows_tool({"--plot", dir + "/failed.png", dir + "/exit-code 4.log"}, "", STANDIN_FOLDER);
    EXPECT_EQ(failed.exit_code, 3);
    EXPECT_NE(failed.err.find("cannot draw " + dir + "/failed.png: gnuplot exited with code 4"), std::string::npos)
        << failed.err;
    EXPECT_NE(failed.err.find("stand-in: failing as asked"), std::string::npos) << "gnuplot's errors reach ours";
    EXPECT_FALSE(file_exists(dir + "/failed.png"));
}

// The Windows tool following a log as it is written, in real time.
class WindowsFollowing {
public:
    explicit WindowsFollowing(const std::vector<std::string> &args) {
        Command command = windows_command(args);
        command.out = Sink::pipe();
        command.err = Sink::pipe();
        tool_.start(command);
    }
    ~WindowsFollowing() { tool_.stop(SIGKILL); }
    WindowsFollowing(const WindowsFollowing &) = delete;
    WindowsFollowing &operator=(const WindowsFollowing &) = delete;

    // Waits, generously (Wine starts slowly on a busy machine), until part has come.
    bool out_has(const std::string &part) { return has(part, false); }
    bool err_has(const std::string &part) { return has(part, true); }
    // Ctrl-C, as Wine hands SIGINT to the console's handler; its exit code.
    int interrupt() {
        tool_.signal(SIGINT);
        tool_.read_until(ChildProcess::Clock::now() + std::chrono::seconds(120));
        return tool_.wait();
    }
    const std::string &out() const { return tool_.out(); }
    const std::string &err() const { return tool_.err(); }

private:
    bool has(const std::string &part, bool in_err) {
        auto seen = [&] { return (in_err ? tool_.err() : tool_.out()).find(part) != std::string::npos; };
        tool_.read_until(ChildProcess::Clock::now() + std::chrono::seconds(60), seen, std::chrono::milliseconds(20));
        return seen();
    }

    ChildProcess tool_;
};

TEST(WindowsTool, FollowsAGrowingLogAndEndsCleanlyOnCtrlC) {
    std::string dir = logtest::scratch_dir();
    std::string log = dir + "/run.log";
    std::string out = dir + "/out";
    std::string old_part = windows_form(PREAMBLE + logged(0));
    write_file(log, old_part);
    WindowsFollowing tool({"--follow", "--out", out, log});
    // The line that was there: its row comes without a time.
    ASSERT_TRUE(tool.out_has("\n,1,0,0,1051.09,21.50,")) << tool.err();
    std::string new_part = windows_form(logged(1, "1051.19") + logged(4, "1051.49"));
    append_file(log, new_part);
    ASSERT_TRUE(tool.out_has("Z,1,4,4,1051.49,21.50,")) << "rows come before the end: " << tool.err();
    EXPECT_NE(tool.out().find("Z,1,1,1,1051.19,21.50,"), std::string::npos) << tool.out();
    ASSERT_TRUE(tool.err_has(" samples-missing ")) << tool.err();

    EXPECT_EQ(tool.interrupt(), 0) << tool.err();
    std::string err = normalised(tool.err());
    EXPECT_NE(err.find(" run-started run=1 port=com3 rom=82060504030201A2 first_sample=0"), std::string::npos) << err;
    EXPECT_NE(err.find(" samples-missing run=1 "), std::string::npos) << err;
    EXPECT_NE(err.find(" run-ended run=1 complete=no first_sample=0 last_sample=4 received=3 missing=2"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" log-ended lines=23 runs=1 samples=3 missing=2"), std::string::npos) << err;
    EXPECT_EQ(count_of(err, " picture-failed "), 1) << err;
    EXPECT_NE(err.find("gnuplot is missing (not found on PATH)"), std::string::npos) << err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << "no status line where standard error is not a console";

    // The folder: the table as printed, every line as received, the events, the page.
    EXPECT_EQ(read_file(out + "/samples.csv"), tool.out());
    std::string stamped = read_file(out + "/log.txt");
    std::string lines;
    for (std::size_t at = 0, end; (end = stamped.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = stamped.substr(at, end + 1 - at);
        lines += line.substr(line.find('\t') + 1);
    }
    EXPECT_EQ(lines, old_part + new_part) << "each line byte for byte, CR LF and CP437 kept";
    EXPECT_EQ(stamped.rfind("\tERROR com1\r\n", 0), 0u) << "a line that was there has no time";
    std::string events = read_file(out + "/events.txt");
    for (const char *event : {" following ", " run-started ", " samples-missing ", " run-ended ", " log-ended "})
        EXPECT_NE(events.find(event), std::string::npos) << event << " in " << events;
    EXPECT_EQ(events.find('\r'), std::string::npos) << "the tool's files end lines in LF";
    std::string page = read_file(out + "/index.html");
    EXPECT_NE(page.find("ended"), std::string::npos);
    EXPECT_NE(page.find("1051.49"), std::string::npos);
    EXPECT_FALSE(file_exists(out + "/run.png"));
    EXPECT_FALSE(file_exists(out + "/index.html.tmp"));
}

TEST(WindowsTool, FollowsALogReplacedOrCutShorterFromItsStart) {
    std::string dir = logtest::scratch_dir();
    std::string log = dir + "/run.log";
    write_file(log, windows_form(PREAMBLE + logged(0)));
    WindowsFollowing tool({"--follow", log});
    ASSERT_TRUE(tool.err_has(" following ")) << tool.err();
    // Another file under the name.
    write_file(dir + "/next.log", windows_form("ow found on com3\n82060504030201A2\n" + logged(0, "1052.00")));
    ASSERT_EQ(std::rename((dir + "/next.log").c_str(), log.c_str()), 0);
    ASSERT_TRUE(tool.err_has(" log-replaced ")) << tool.err();
    ASSERT_TRUE(tool.out_has("Z,2,0,0,1052.00,21.50,")) << tool.err();
    // The same file, cut to nothing and written again.
    write_file(log, windows_form("ow found on com3\n" + logged(0, "1053.00")));
    ASSERT_TRUE(tool.err_has(" log-truncated ")) << tool.err();
    ASSERT_TRUE(tool.out_has("Z,3,0,0,1053.00,21.50,")) << tool.err();
    EXPECT_EQ(tool.interrupt(), 0);
}

TEST(WindowsTool, FollowsStandardInputToItsEnd) {
    std::string log = windows_form(PREAMBLE + logged(0) + logged(1, "1051.19") + "ow found on com3\n" + logged(0));
    ToolRun run = run_windows_tool({"--follow", "-"}, log);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count_of(run.out, "Z,"), 3) << run.out;
    EXPECT_NE(run.out.find("Z,2,0,0,1051.09,21.50,"), std::string::npos) << run.out;
    // The summary is the POSIX tool's.
    ToolRun posix = run_tool({"--follow", "-"}, nullptr, log);
    auto summary = [](const std::string &err) {
        std::size_t at = err.find(" log-ended ");
        return at == std::string::npos ? std::string("none") : err.substr(at, err.find('\n', at) - at);
    };
    EXPECT_EQ(summary(normalised(run.err)), summary(posix.err));
    EXPECT_NE(posix.err.find(" log-ended lines=24 runs=2 samples=3 "), std::string::npos) << posix.err;
}

TEST(WindowsTool, AnOutputFolderThatCannotBeMadeEndsTheToolFirst) {
    std::string dir = logtest::scratch_dir();
    write_file(dir + "/file", "");
    ToolRun run = run_windows_tool({"--follow", "--out", dir + "/file/out", "-"}, windows_form(PREAMBLE));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("cannot use " + dir + "/file/out as the output folder: "), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

}  // namespace
