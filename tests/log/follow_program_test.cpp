// sensortest-log --follow on the real program: the simulated network's
// sensortest under a sped-up clock, with a sensor whose CRC byte is often
// wrong (samples go missing) and an adapter that is away for some openings
// (an outage), followed in real time through a file and through a pipe,
// and by a follower stopped or killed and started again on its folder.
// Under libfaketime rather than in virtual time: the run must take real
// time for its rows to be stamped as they come and for a follower to be
// stopped in the middle of it; virtual time would write it all at once.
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
#include "tests/support/scenario_text.h"
#include "tools/log/following/events.h"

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
    std::string program_ended = sensorlog::text::iso_time(sensorlog::text::WallClock::now());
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

// Runs the program on network with its output (and what between adds to
// the pipe) piped into the follower with --out dir/out, to its end: the
// table in dir/table.csv, the events in dir/events. The sped-up clock is
// for the program only: the tool stamps real time.
void follow_through_pipe(const std::string &network, const std::string &between, const std::string &dir) {
    std::string script = "LD_PRELOAD='" FAKETIME_LIBRARY "' FAKETIME='+0 x100000' WIRESIM_CONFIG='" + network +
                         "' '" + program_path() + "'" + between + " | '" + build_path(SENSORTEST_LOG) +
                         "' --follow --out '" + dir + "/out' -";
    Command command;
    command.words = {"sh", "-c", script};
    command.out = Sink::file(dir + "/table.csv");
    command.err = Sink::file(dir + "/events");
    ChildProcess pipeline;
    ASSERT_TRUE(pipeline.start(command));
    EXPECT_EQ(pipeline.wait(), 0);
}

TEST(FollowProgram, ThroughAPipeNothingOfTheLogIsLost) {
    std::string dir = logtest::scratch_dir();
    follow_through_pipe(network_file(), " | tee '" + dir + "/raw.log'", dir);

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

// The adapter away for an hour of the simulation's clock inside run 1,
// the program's standard error piped into the tool with its output: the
// stretch it names is an outage of the run, in the events, on the page and
// in the report of the stamped copy, with the times its lines came.
TEST(FollowProgram, AnAdapterAwayInsideARunIsAnOutageOfTheRunNotAStall) {
    std::string dir = logtest::scratch_dir();
    std::string network = dir + "/away.toml";
    write_file(network, scenario::exit_after(4) + scenario::adapter_on(3, "away_at = \"10h\"\naway_for = \"1h\"\n") +
                            scenario::sensor_device("A2 01 02 03 04 05 06 82", 101325, 215));
    follow_through_pipe(network, " 2>&1", dir);

    std::string events = read_file(dir + "/events");
    std::size_t lost_at = events.find(" adapter-lost port=com3 run=1 sample=");
    ASSERT_NE(lost_at, std::string::npos) << events.substr(0, 3000);
    int first = std::stoi(events.substr(lost_at + 37));
    EXPECT_NE(events.find(" reason=\"Access Failed: Could not select device\"\n", lost_at), std::string::npos);
    std::size_t back_at = events.find(" adapter-back port=com3 run=1 sample=");
    ASSERT_NE(back_at, std::string::npos) << events.substr(0, 3000);
    int again = std::stoi(events.substr(back_at + 37));
    EXPECT_GT(again, first);
    EXPECT_NE(events.find(" samples_in_outage=" + std::to_string(again - first) + "\n", back_at), std::string::npos);
    EXPECT_NE(events.find(" outages=1 stalls=0 "), std::string::npos);
    EXPECT_EQ(read_file(dir + "/table.csv").find("sensortest:"), std::string::npos);
    EXPECT_NE(read_file(dir + "/out/index.html").find("<th>adapter outages</th><td class=\"text\">1</td>"),
              std::string::npos);

    ToolRun report = run_tool({"--report", "--out", dir + "/report", dir + "/out/log.txt"});
    ASSERT_EQ(report.exit_code, 0) << report.err;
    std::string json = read_file(dir + "/report/report.json");
    EXPECT_NE(json.find("\"outages\": [{\n\"from_sample\": " + std::to_string(first) + ",\n\"lost\": \"20"),
              std::string::npos)
        << json.substr(0, 1500);
    EXPECT_NE(json.find("\"back_sample\": " + std::to_string(again) + ",\n\"back\": \"20"), std::string::npos);
    EXPECT_NE(json.find("\"samples_lost\": " + std::to_string(again - first) + ","), std::string::npos);
}

// Two sensors: the search finds 6C000000000002A2 first, so it gets the
// one-shot report and the second, 35000000000001A2, the first pass's
// logging run; the next pass logs both, in the order of the search.
const std::vector<std::string> TWO_SENSOR_RUNS = {"35000000000001A2", "6C000000000002A2", "35000000000001A2"};

std::string two_sensor_log() {
    ProgramOptions options;
    options.config = scenario::exit_after(4) + scenario::VIRTUAL_TIME + scenario::adapter_on(3) +
                     scenario::sensor_device("A2 01 00 00 00 00 00 35", 100000, -52) +
                     scenario::sensor_device("A2 02 00 00 00 00 00 6C", 98765, 300);
    ProgramRun run = run_program(options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

// The value of "key":"..." in a JSON object on one line.
std::string json_text(const std::string &line, const std::string &key) {
    std::size_t at = line.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "(none)";
    at += key.size() + 4;
    return line.substr(at, line.find('"', at) - at);
}

// The number of "key":N in a JSON object on one line.
int json_int(const std::string &line, const std::string &key) {
    std::size_t at = line.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + key.size() + 3));
}

// Every sample of the JSON lines names the sensor its run belongs to.
void expect_sample_sensors(const std::string &json_lines) {
    std::vector<int> per_run(TWO_SENSOR_RUNS.size());
    for (const std::string &line : lines_of(json_lines)) {
        int run = json_int(line, "run");
        ASSERT_GE(run, 1) << line;
        ASSERT_LE(run, static_cast<int>(TWO_SENSOR_RUNS.size())) << line;
        per_run[static_cast<std::size_t>(run - 1)]++;
        ASSERT_EQ(json_text(line, "rom"), TWO_SENSOR_RUNS[static_cast<std::size_t>(run - 1)]) << line;
        ASSERT_EQ(json_text(line, "port"), "com3") << line;
    }
    for (int count : per_run) EXPECT_EQ(count, 2000);
}

TEST(TwoSensors, EverySampleEventAndRunNamesTheSensorWhoseRomLineCameRightBeforeItsRun) {
    std::string log = two_sensor_log();
    ASSERT_EQ(log.find("6C000000000002A2\n35000000000001A2\n987.65 hPa"), std::string::npos);  // as described above
    ASSERT_NE(log.find("ow found on com3\n6C000000000002A2\n987.65 hPa"), std::string::npos) << log.substr(0, 400);
    std::string dir = logtest::scratch_dir();
    std::string path = dir + "/run.log";
    write_file(path, log);

    // The saved log's JSON lines and the followed table's.
    expect_sample_sensors(run_tool({"--json", path}).out);
    ToolRun followed = run_tool({"--follow", "--json", "--out", dir + "/out", "-"}, nullptr, log);
    ASSERT_EQ(followed.exit_code, 0) << followed.err;
    expect_sample_sensors(followed.out);
    for (std::size_t i = 0; i < TWO_SENSOR_RUNS.size(); i++) {
        std::string run = std::to_string(i + 1);
        EXPECT_NE(followed.err.find(" run-started run=" + run + " port=com3 rom=" + TWO_SENSOR_RUNS[i] + " "),
                  std::string::npos)
            << followed.err;
        std::size_t ended = followed.err.find(" run-ended run=" + run + " ");
        ASSERT_NE(ended, std::string::npos);
        std::string ended_line = followed.err.substr(ended, followed.err.find('\n', ended) - ended);
        EXPECT_NE(ended_line.find(" sensor=" + TWO_SENSOR_RUNS[i] + " port=com3 "), std::string::npos) << ended_line;
    }

    // The report: each run's sensor, and one line a sensor over its runs.
    ToolRun report = run_tool({"--report", "--out", dir + "/report", path});
    ASSERT_EQ(report.exit_code, 0) << report.err;
    std::string json = read_file(dir + "/report/report.json");
    std::size_t at = 0;
    for (std::size_t i = 0; i < TWO_SENSOR_RUNS.size(); i++) {
        at = json.find("\"run\": " + std::to_string(i + 1) + ",", at);
        ASSERT_NE(at, std::string::npos) << json.substr(0, 500);
        EXPECT_EQ(json.find("\"sensor\": \"" + TWO_SENSOR_RUNS[i] + "\",\n\"port\": \"com3\",", at),
                  json.find("\"sensor\"", at))
            << "run " << i + 1;
    }
    EXPECT_NE(report.out.find("Sensor 35000000000001A2 on com3: runs 1, 3, no limits given\n"
                              "Sensor 6C000000000002A2 on com3: run 2, no limits given\n"),
              std::string::npos)
        << report.out;
    EXPECT_NE(report.out.find("Run 2: no limits given\n  sensor 6C000000000002A2 on com3; "), std::string::npos);
}

}  // namespace
