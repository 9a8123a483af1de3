// sensortest-log --follow on the real program: the simulated network's
// sensortest under a sped-up clock, with a sensor whose CRC byte is often
// wrong (samples go missing) and an adapter that is away for some openings
// (an outage), followed in real time through a file and through a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

TEST(FollowProgram, AFileTheProgramWritesIsFollowedAsItGrows) {
    std::string dir = logtest::scratch_dir();
    std::string log = dir + "/run.log";
    Following tool({"--follow", "--out", dir + "/out", log});
    ASSERT_TRUE(tool.err_has(" waiting log="));

    Command program;
    program.words = {program_path()};
    program.environment["WIRESIM_CONFIG"] = network_file();
    program.faketime = true;
    program.out = Sink::file(log);
    ChildProcess running;
    ASSERT_TRUE(running.start(program));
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

}  // namespace
