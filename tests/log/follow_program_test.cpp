// sensortest-log --follow on the real program: the simulated network's
// sensortest under a sped-up clock, with a sensor whose CRC byte is often
// wrong (samples go missing) and an adapter that is away for some openings
// (an outage), followed in real time through a file and through a pipe,
// and by a follower stopped or killed and started again on its folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/log/follow_runner.h"
#include "tests/log/tool_runner.h"
#include "tests/support/build_path.h"
#include "tests/support/child_process.h"
#include "tests/support/program_runner.h"
#include "tools/log/follow_events.h"

namespace {

using namespace logtest;

// Openings count over all ports: 1 and 2 are COM1 and COM2, where no
// adapter is; on COM3, 3 gives the one-shot report, 4 run 1, 5 to 7 find
// the adapter away (ERROR com3 once a second), 8 and 9 give runs 2 and 3;
// the program ends at the next opening.
const std::string NETWORK = R"(
[sim]
bus_time = false
exit_after_openings = 9

[[adapter]]
port = 3
unplug_after = 2
unplug_for = 3

[[adapter.device]]
rom = "A2 01 02 03 04 05 06 82"
seed = 7
faults = { crc_wrong = 0.45 }
)";

std::string network_file() {
    std::string path = logtest::scratch_dir() + "/network.toml";
    write_file(path, NETWORK);
    return path;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The followed table without its first field, the time received: the
// table of the saved log.
std::string without_received(const std::string &table) {
    std::string out;
    for (const std::string &line : lines_of(table)) {
        std::size_t comma = line.find(',');
        out += (line.rfind("received,", 0) == 0 ? line.substr(9) : line.substr(comma + 1)) + "\n";
    }
    return out;
}

// The first field of the rows (the header left out).
std::vector<std::string> received_times(const std::string &table) {
    std::vector<std::string> times;
    auto lines = lines_of(table);
    for (std::size_t i = 1; i < lines.size(); i++) times.push_back(lines[i].substr(0, lines[i].find(',')));
    return times;
}

// What the events of a whole watched run of this network must show.
void expect_the_runs_gaps_and_outage(const std::string &events) {
    EXPECT_NE(events.find("run-started run=1 port=com3 rom=82060504030201A2 first_sample=0"), std::string::npos)
        << events.substr(0, 2000);
    EXPECT_NE(events.find("run-started run=3 port=com3 rom=82060504030201A2"), std::string::npos);
    EXPECT_NE(events.find("Z samples-missing run=1 first="), std::string::npos);  // with its time
    EXPECT_NE(events.find("Z adapter-lost port=com3\n"), std::string::npos);
    EXPECT_NE(events.find("Z adapter-back port=com3 away="), std::string::npos);
    EXPECT_NE(events.find(" error_lines=3 "), std::string::npos);
    EXPECT_NE(events.find("Z run-ended run=1 complete=yes first_sample=0 last_sample=1999"), std::string::npos);
    EXPECT_NE(events.find("log-ended lines="), std::string::npos);
    EXPECT_NE(events.find(" runs=3 "), std::string::npos);
    EXPECT_NE(events.find(" outages=1 "), std::string::npos);
}

// The program on this network under the sped-up clock, its output into log.
Command program_writing(const std::string &log) {
    Command program;
    program.words = {program_path()};
    program.environment["WIRESIM_CONFIG"] = network_file();
    program.faketime = true;
    program.out = Sink::file(log);
    return program;
}

TEST(FollowProgram, AFileTheProgramWritesIsFollowedAsItGrows) {
    std::string dir = logtest::scratch_dir();
    std::string log = dir + "/run.log";
    Following tool({"--follow", "--out", dir + "/out", log});
    ASSERT_TRUE(tool.err_has(" waiting log="));

    ChildProcess running;
    ASSERT_TRUE(running.start(program_writing(log)));
    int program_exit = running.wait();
    std::string program_ended = sensorlog::iso_time(sensorlog::WallClock::now());
    EXPECT_EQ(program_exit, 0);

    ToolRun saved = run_tool({log});
    std::string last_row = lines_of(saved.out).back();
    ASSERT_TRUE(tool.out_has("," + last_row + "\n", std::chrono::seconds(60))) << tool.err().substr(0, 2000);
    ASSERT_EQ(tool.stop(SIGINT), 0);
    // Rows came while the program ran, each stamped.
    auto times = received_times(tool.out());
    ASSERT_GT(times.size(), 5000u);
    EXPECT_LT(times.front(), program_ended);
    EXPECT_EQ(std::count(times.begin(), times.end(), ""), 0);
    expect_the_runs_gaps_and_outage(tool.err());
    // The same rows as the saved log's table.
    EXPECT_EQ(without_received(tool.out()), saved.out);
    EXPECT_EQ(read_file(dir + "/out/events.txt"), tool.err());
}

TEST(FollowProgram, ThroughAPipeNothingOfTheLogIsLost) {
    std::string dir = logtest::scratch_dir();
    // The sped-up clock for the program only: the tool stamps real time.
    std::string script = "LD_PRELOAD='" FAKETIME_LIBRARY "' FAKETIME='+0 x100000' WIRESIM_CONFIG='" + network_file() +
                         "' '" + program_path() + "' | tee '" + dir + "/raw.log' | '" + build_path(SENSORTEST_LOG) +
                         "' --follow --out '" + dir + "/out' -";
    Command command;
    command.words = {"sh", "-c", script};
    command.out = Sink::file(dir + "/table.csv");
    command.err = Sink::file(dir + "/events");
    ChildProcess pipeline;
    ASSERT_TRUE(pipeline.start(command));
    EXPECT_EQ(pipeline.wait(), 0);

    std::string table = read_file(dir + "/table.csv");
    auto times = received_times(table);
    ASSERT_GT(times.size(), 5000u);
    EXPECT_LT(times.front(), times.back());  // stamped as they came, not all at the end
    expect_the_runs_gaps_and_outage(read_file(dir + "/events"));
    EXPECT_EQ(without_received(table), run_tool({dir + "/raw.log"}).out);
    // log.txt: every line byte for byte after its stamp and a tab.
    std::string lines;
    for (const std::string &line : lines_of(read_file(dir + "/out/log.txt"))) lines += line.substr(line.find('\t') + 1) + "\n";
    EXPECT_EQ(lines, read_file(dir + "/raw.log"));
    EXPECT_NE(read_file(dir + "/out/index.html").find(">ended<"), std::string::npos);
}

// What a file held up to its last line end: all a follower killed while
// writing it may keep of it.
std::string whole_lines(const std::string &text) { return text.substr(0, text.rfind('\n') + 1); }

// The lines of a stamped copy without their stamps: the log as it was.
std::string without_stamps(const std::string &stamped) {
    std::string lines;
    for (const std::string &line : lines_of(stamped)) lines += line.substr(line.find('\t') + 1) + "\n";
    return lines;
}

// The run-ended event of run in events that says it was complete.
std::string complete_run_end(const std::string &events, int run) {
    std::string start = "run-ended run=" + std::to_string(run) + " complete=yes ";
    std::size_t at = events.find(start);
    return at == std::string::npos ? "" : events.substr(at, events.find('\n', at) - at);
}

class FollowProgramRestart : public testing::TestWithParam<int> {};

TEST_P(FollowProgramRestart, AFollowerStartedAgainGoesOnWithEverythingTheFirstKept) {
    std::string dir = logtest::scratch_dir();
    std::string log = dir + "/run.log", out = dir + "/out";
    auto first = std::make_unique<Following>(std::vector<std::string>{"--follow", "--out", out, log});
    ASSERT_TRUE(first->err_has(" waiting log="));
    ChildProcess running;
    ASSERT_TRUE(running.start(program_writing(log)));

    // Stopped in the first run, by the service or by a kill, and started
    // again on the same folder while the program goes on.
    ASSERT_TRUE(first->out_has(",1,300,300,", std::chrono::seconds(60))) << first->err().substr(0, 2000);
    int first_exit = first->stop(GetParam());
    if (GetParam() != SIGKILL) EXPECT_EQ(first_exit, 0);
    first.reset();
    std::string kept_table = whole_lines(read_file(out + "/samples.csv"));
    std::string kept_log = whole_lines(read_file(out + "/log.txt"));
    std::string kept_events = whole_lines(read_file(out + "/events.txt"));
    Following second({"--follow", "--out", out, log});
    EXPECT_EQ(running.wait(), 0);
    ToolRun saved = run_tool({log});
    ASSERT_TRUE(second.out_has("," + lines_of(saved.out).back() + "\n", std::chrono::seconds(60)))
        << second.err().substr(0, 2000);
    EXPECT_EQ(second.stop(), 0);

    // Every row, line and event the first wrote is still there, stamped as
    // it was; no line is read twice or left out.
    std::string table = read_file(out + "/samples.csv");
    EXPECT_EQ(table.rfind(kept_table, 0), 0u);
    EXPECT_EQ(without_received(table), saved.out);
    std::string stamped = read_file(out + "/log.txt");
    EXPECT_EQ(stamped.rfind(kept_log, 0), 0u);
    EXPECT_EQ(without_stamps(stamped), read_file(log));
    std::string events = read_file(out + "/events.txt");
    EXPECT_EQ(events.rfind(kept_events, 0), 0u);
    EXPECT_NE(events.find(" follower-restarted lines="), std::string::npos) << events.substr(kept_events.size(), 2000);
    EXPECT_NE(events.find(" from=\"byte "), std::string::npos);
    // The figures at the end cover the whole run, before the restart and after it.
    std::vector<std::string> rows = lines_of(saved.out);
    long run_1_rows = std::count_if(rows.begin(), rows.end(), [](const std::string &row) { return row.rfind("1,", 0) == 0; });
    EXPECT_NE(complete_run_end(events, 1).find(" received=" + std::to_string(run_1_rows) + " "), std::string::npos)
        << complete_run_end(events, 1);
    EXPECT_NE(second.err().find(" runs=3 samples=" + std::to_string(rows.size() - 1) + " "), std::string::npos)
        << second.err().substr(second.err().size() - std::min<std::size_t>(second.err().size(), 2000));
    EXPECT_NE(read_file(out + "/index.html").find(">ended<"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stops, FollowProgramRestart, testing::Values(SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGKILL ? "killed" : "stopped");
                         });

}  // namespace
