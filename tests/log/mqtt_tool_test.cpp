// The built sensortest-log publishing a followed run of the real program
// (on the simulated network, under libfaketime) to a real mosquitto, read
// by a real mosquitto_sub: every sample, in order, with the table's fields,
// the events with them and the state; a broker stopped in the middle or
// down at the start; the tool killed; TLS; a refused login; command lines
// that are wrong. And --json on a saved log, read by jq. The program runs
// under libfaketime rather than in virtual time: the run is published as it
// is written, and a broker stopped in its middle or the tool killed needs a
// run that takes real time; virtual time would write it all at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/log/log_fragments.h"
#include "tests/log/publishing_test.h"
#include "tests/log/tool_runner.h"
#include "tests/support/build_path.h"
#include "tests/support/child_process.h"
#include "tests/support/program_runner.h"
#include "tests/support/text.h"

namespace {

using namespace mqtttest;
using namespace logtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto GENEROUS = 120s;
const std::string PREFIX = "lab/bench-1";
const std::string SENSOR_ROM = "82060504030201A2";

// The value of key in one of the tool's flat JSON objects: a string without
// its quotes (the values compared here hold no escapes), a number as
// written, or null.
std::string json_field(const std::string &object, const std::string &key) {
    std::string wanted = "\"" + key + "\":";
    std::size_t at = object.find(wanted);
    if (at == std::string::npos) return "<none>";
    at += wanted.size();
    if (object[at] == '"') return object.substr(at + 1, object.find('"', at + 1) - at - 1);
    return object.substr(at, object.find_first_of(",}", at) - at);
}

// A row of the table: received (followed table only), run, sample, minute,
// pressure, temperature, status (quoted when it holds commas).
std::vector<std::string> csv_row(const std::string &line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at <= line.size()) {
        if (at < line.size() && line[at] == '"') {
            std::string field;
            for (at++; at < line.size(); at++) {
                if (line[at] == '"' && (at + 1 >= line.size() || line[at + 1] != '"')) break;
                if (line[at] == '"') at++;
                field += line[at];
            }
            fields.push_back(field);
            at += 2;
        } else {
            std::size_t comma = line.find(',', at);
            if (comma == std::string::npos) comma = line.size();
            fields.push_back(line.substr(at, comma - at));
            at = comma + 1;
        }
    }
    return fields;
}

// Every line parses as JSON for jq, a reader such scripts use.
void expect_json_for_jq(const std::vector<std::string> &lines) {
    std::string dir = logtest::scratch_dir();
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    write_file(dir + "/lines.json", text);
    Command jq;
    jq.words = {"jq", "-c", ".", dir + "/lines.json"};
    jq.out = Sink::file(dir + "/parsed.json");
    jq.err = Sink::file(dir + "/jq.err");
    ChildProcess run;
    ASSERT_TRUE(run.start(jq));
    EXPECT_EQ(run.wait(), 0) << read_file(dir + "/jq.err");
    EXPECT_EQ(whole_lines_of(read_file(dir + "/parsed.json")).size(), lines.size());
}

// What jq prints for filter over lines, each line given as one input.
std::string jq_output(const std::vector<std::string> &lines, const std::string &filter) {
    std::string dir = logtest::scratch_dir();
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    write_file(dir + "/lines.json", text);
    Command jq;
    jq.words = {"jq", "-r", filter, dir + "/lines.json"};
    jq.out = Sink::file(dir + "/out.txt");
    jq.err = Sink::file(dir + "/jq.err");
    ChildProcess run;
    if (!run.start(jq) || run.wait() != 0) return "jq failed: " + read_file(dir + "/jq.err");
    return read_file(dir + "/out.txt");
}

// What a dashboard's JSON reader takes as it is: kinds in kebab-case,
// fields in snake_case, no number or yes/no hidden in a text.
void expect_typed_events(const std::vector<std::string> &events) {
    EXPECT_EQ(jq_output(events, R"(select(.kind | test("^[a-z]+(-[a-z]+)*$") | not) | .kind)"), "");
    EXPECT_EQ(jq_output(events, R"(keys[] | select(test("^[a-z][a-z0-9]*(_[a-z0-9]+)*$") | not))"), "");
    // The sensor's ROM number is a text even when it holds only digits.
    EXPECT_EQ(jq_output(events, R"jq(to_entries[] | select(.key != "rom" and .key != "sensor")
                                   | select(.value | type == "string" and test("^(-?[0-9.]+|yes|no|[0-9hms]+s)$"))
                                   | "\(.key)=\(.value)")jq"),
              "");
}

// Each JSON line has the values of the table row beside it.
void expect_same_samples(const std::vector<std::string> &json, const std::vector<std::string> &rows,
                         bool with_received) {
    ASSERT_EQ(json.size(), rows.size());
    std::size_t first = with_received ? 1 : 0;
    for (std::size_t i = 0; i < rows.size(); i++) {
        auto row = csv_row(rows[i]);
        ASSERT_EQ(row.size(), first + 6) << rows[i];
        SCOPED_TRACE(rows[i] + " / " + json[i]);
        // A line already in the file when following began has no time: empty in the table, null in JSON.
        EXPECT_EQ(json_field(json[i], "received"), with_received && !row[0].empty() ? row[0] : "null");
        EXPECT_EQ(json_field(json[i], "run"), row[first]);
        EXPECT_EQ(json_field(json[i], "sample"), row[first + 1]);
        EXPECT_EQ(json_field(json[i], "pressure_hpa"), row[first + 3]);
        // The pressure as measured: what the program logs less its 37.84 hPa.
        EXPECT_NEAR(std::stod(json_field(json[i], "pressure_measured_hpa")) + 37.84, std::stod(row[first + 3]), 0.001);
        EXPECT_EQ(json_field(json[i], "temperature_c"), row[first + 4]);
        EXPECT_EQ(json_field(json[i], "status"), row[first + 5]);
        EXPECT_EQ(json_field(json[i], "rom"), SENSOR_ROM);
        EXPECT_EQ(json_field(json[i], "port"), "com3");
    }
}

std::vector<std::string> payloads(const std::vector<Message> &messages) {
    std::vector<std::string> texts;
    for (const Message &message : messages) texts.push_back(message.payload);
    return texts;
}

int samples_in(const std::string &log) {
    int samples = 0;
    for (const std::string &line : whole_lines_of(read_file(log))) samples += line.find("C  (") != std::string::npos;
    return samples;
}

// The real program on the default simulated network, its output in log;
// rate: how many times faster its clock runs.
Command program_into(const std::string &log, const std::string &rate = "100000") {
    Command command;
    command.words = {program_path()};
    command.environment["WIRESIM_CONFIG"] = std::nullopt;
    command.environment["LD_PRELOAD"] = FAKETIME_LIBRARY;
    command.environment["FAKETIME"] = "+0 x" + rate;
    command.out = Sink::file(log);
    return command;
}

Command tool_following(const std::vector<std::string> &args) {
    Command command;
    command.words = {build_path(SENSORTEST_LOG), "--follow"};
    command.words.insert(command.words.end(), args.begin(), args.end());
    command.out = Sink::pipe();
    command.err = Sink::pipe();
    return command;
}

// Stops the tool as Ctrl-C would and reads what it wrote up to its end.
int stop_tool(ChildProcess &tool) {
    tool.signal(SIGINT);
    tool.read_until(Clock::now() + GENEROUS);
    return tool.wait();
}

// What the tool printed for a run the program was stopped in, and how many
// samples the program had logged by then.
struct EndedRun {
    std::vector<std::string> json;
    std::size_t samples = 0;
};

struct ToolTest : PublishingTest {
    explicit ToolTest(BrokerSetup setup = {PREFIX}) : PublishingTest(std::move(setup)) {}

    // Stops the program, gives the tool the time to print a line for each
    // sample logged, then stops the tool.
    EndedRun end_run(ChildProcess &program, ChildProcess &tool) const {
        program.stop();
        EndedRun ended;
        ended.samples = static_cast<std::size_t>(samples_in(log));
        tool.read_until(Clock::now() + GENEROUS, [&] { return whole_lines_of(tool.out()).size() >= ended.samples; });
        EXPECT_EQ(stop_tool(tool), 0) << tool.err();
        ended.json = whole_lines_of(tool.out());
        return ended;
    }
};

TEST_F(ToolTest, AFollowedRunArrivesWholeInOrderWithTheTablesFieldsAndEndsWithStateEnded) {
    ChildProcess tool;
    ASSERT_TRUE(tool.start(tool_following({"--out", dir + "/out", "--json", "--mqtt", broker.url(PREFIX), log})));
    ChildProcess program;
    ASSERT_TRUE(program.start(program_into(log)));
    // A whole logging run and the start of the next.
    ASSERT_TRUE(wait_until([&] { return samples_in(log) >= 2100; }));
    EndedRun ended = end_run(program, tool);

    // What the broker gave is what --json printed, line for line.
    const std::vector<std::string> &json = ended.json;
    ASSERT_EQ(json.size(), ended.samples);
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/sample", json.back(), GENEROUS));
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/state", "ended", GENEROUS));
    EXPECT_EQ(payloads(subscriber.messages_on(PREFIX + "/sample")), json);
    auto rows = whole_lines_of(read_file(dir + "/out/samples.csv"));
    rows.erase(rows.begin());
    expect_same_samples(json, rows, true);
    expect_json_for_jq(json);

    // The events, in the order of events.txt, with their fields.
    auto events = payloads(subscriber.messages_on(PREFIX + "/event"));
    auto event_lines = whole_lines_of(read_file(dir + "/out/events.txt"));
    ASSERT_EQ(events.size(), event_lines.size());
    for (std::size_t i = 0; i < events.size(); i++) {
        std::string kind = event_lines[i].substr(event_lines[i].find(' ') + 1);
        kind = kind.substr(0, kind.find(' '));
        EXPECT_EQ(json_field(events[i], "kind"), kind) << events[i];
        std::string time = event_lines[i].substr(0, event_lines[i].find(' '));
        EXPECT_EQ(json_field(events[i], "time"), time == "-" ? "null" : time);
    }
    expect_json_for_jq(events);
    expect_typed_events(events);
    EXPECT_EQ(jq_output(events, R"jq(select(.kind == "run-ended") | "\(.run) \(.complete|type) \(.received)")jq"),
              "1 boolean 2000\n2 boolean " + std::to_string(ended.samples - 2000) + "\n");
    for (const Message &state : subscriber.messages_on(PREFIX + "/state"))
        EXPECT_TRUE(state.payload == "running" || state.payload == "ended") << state.payload;
    bool second_run_started = false;
    for (const std::string &event : events)
        if (json_field(event, "kind") == "run-started" && json_field(event, "run") == "2") {
            second_run_started = true;
            EXPECT_EQ(json_field(event, "rom"), SENSOR_ROM);
            EXPECT_EQ(json_field(event, "port"), "com3");
        }
    EXPECT_TRUE(second_run_started);
    EXPECT_EQ(json_field(events.back(), "kind"), "log-ended");
    EXPECT_EQ(subscriber.messages_on(PREFIX + "/state").back().payload, "ended");
    EXPECT_EQ(tool.err().find("mqtt:"), std::string::npos) << tool.err();
}

TEST_F(ToolTest, ABrokerStoppedInTheMiddleOfTheRunLosesNoSampleAndRepeatsNone) {
    ChildProcess tool;
    ASSERT_TRUE(tool.start(tool_following({"--json", "--mqtt", broker.url(PREFIX), log})));
    ChildProcess program;
    // A sample every 30 ms.
    ASSERT_TRUE(program.start(program_into(log, "2000")));
    auto published = [&] { return subscriber.messages_on(PREFIX + "/sample").size(); };
    ASSERT_TRUE(subscriber.wait_for(40, GENEROUS));
    // The broker goes between two samples, with every message acknowledged
    // on both sides (QoS 1 would let a broker that stops with one on its
    // way deliver it twice).
    program.signal(SIGSTOP);
    int before = samples_in(log);
    ASSERT_TRUE(wait_until([&] { return published() == std::size_t(before); }));
    std::this_thread::sleep_for(300ms);
    broker.stop();
    program.signal(SIGCONT);
    // The run goes on while the broker is away, some seconds of it.
    ASSERT_TRUE(wait_until([&] { return samples_in(log) >= before + 60; }));
    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_TRUE(wait_until([&] { return samples_in(log) >= before + 120; }));
    EndedRun ended = end_run(program, tool);
    const std::vector<std::string> &json = ended.json;
    ASSERT_EQ(json.size(), ended.samples);
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/state", "ended", GENEROUS));
    subscriber.wait_for(PREFIX + "/sample", "none", 1s);  // time for one that came twice to show
    EXPECT_EQ(payloads(subscriber.messages_on(PREFIX + "/sample")), json);
    EXPECT_NE(tool.err().find("mqtt: cannot reach the broker 127.0.0.1:" + std::to_string(broker.port()) +
                              " (connection lost"),
              std::string::npos)
        << tool.err();
    EXPECT_NE(tool.err().find("mqtt: connected to the broker"), std::string::npos) << tool.err();
}

// The broker goes between two samples, with every message acknowledged on
// both sides (QoS 1 would let a broker that stops with one on its way
// deliver it twice); the program is held meanwhile.
void stop_between_samples(ChildProcess &program, MqttBroker &broker, Subscriber &subscriber, const std::string &log) {
    program.signal(SIGSTOP);
    std::size_t before = static_cast<std::size_t>(samples_in(log));
    EXPECT_TRUE(subscriber.wait_until([&] { return subscriber.messages_on(PREFIX + "/sample").size() == before; },
                                      GENEROUS));
    std::this_thread::sleep_for(300ms);
    broker.stop();
    program.signal(SIGCONT);
}

// The sample numbers of the messages, in the order they came.
std::vector<std::string> sample_numbers(const std::vector<Message> &samples) {
    std::vector<std::string> numbers;
    for (const Message &sample : samples) numbers.push_back(json_field(sample.payload, "run") + "/" +
                                                             json_field(sample.payload, "sample"));
    return numbers;
}

// The same of the log's sample lines, a run starting again at sample 0.
std::vector<std::string> logged_numbers(const std::string &log) {
    std::vector<std::string> numbers;
    int run = 0;
    for (const std::string &line : whole_lines_of(read_file(log))) {
        std::size_t open = line.rfind("C  (");
        if (open == std::string::npos) continue;
        std::string number = line.substr(open + 4, line.size() - open - 5);
        if (number == "0") run++;
        numbers.push_back(std::to_string(run) + "/" + number);
    }
    return numbers;
}

// Longer than the queue holds: what waits is read back from log.txt, and
// the broker gets every sample once, in order, with the events of the
// lines between them (a run ending and the next beginning, in the outage).
TEST_F(ToolTest, WithAnOutputFolderABrokerAwayLongerThanTheQueueHoldsLosesNoSampleAndRepeatsNone) {
    ChildProcess tool;
    ASSERT_TRUE(tool.start(tool_following({"--out", dir + "/out", "--json", "--mqtt", broker.url(PREFIX), log})));
    ChildProcess program;
    // A sample every 6 ms.
    ASSERT_TRUE(program.start(program_into(log, "10000")));
    ASSERT_TRUE(subscriber.wait_for(40, GENEROUS));
    stop_between_samples(program, broker, subscriber, log);
    int before = samples_in(log);
    // Three times what the queue holds with a folder behind it, and over the end of the run.
    ASSERT_TRUE(wait_until([&] { return samples_in(log) >= 2100; }));
    EXPECT_LT(before, 2000 - 1500);
    ASSERT_TRUE(broker.start()) << broker.log();
    // After the back-off grown in the outage, and the backlog sent.
    tool.read_until(Clock::now() + GENEROUS,
                    [&] { return tool.err().find("mqtt: connected to the broker") != std::string::npos; });
    ASSERT_TRUE(wait_until([&] { return samples_in(log) >= 2300; }));
    std::size_t logged = static_cast<std::size_t>(samples_in(log));
    ASSERT_TRUE(subscriber.wait_until([&] { return subscriber.messages_on(PREFIX + "/sample").size() >= logged; },
                                      GENEROUS))
        << tool.err();
    EndedRun ended = end_run(program, tool);
    ASSERT_EQ(ended.json.size(), ended.samples);
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/state", "ended", GENEROUS)) << tool.err();
    subscriber.wait_for(PREFIX + "/sample", "none", 1s);  // time for one that came twice to show
    EXPECT_EQ(payloads(subscriber.messages_on(PREFIX + "/sample")), ended.json);
    auto events = payloads(subscriber.messages_on(PREFIX + "/event"));
    auto event_lines = whole_lines_of(read_file(dir + "/out/events.txt"));
    ASSERT_EQ(events.size(), event_lines.size()) << read_file(dir + "/out/events.txt");
    for (std::size_t i = 0; i < events.size(); i++) {
        std::string kind = event_lines[i].substr(event_lines[i].find(' ') + 1);
        EXPECT_EQ(json_field(events[i], "kind"), kind.substr(0, kind.find(' '))) << events[i];
    }
    // Everything acknowledged: the kept position is the end of log.txt.
    struct stat stamped {};
    ASSERT_EQ(stat((dir + "/out/log.txt").c_str(), &stamped), 0);
    EXPECT_EQ(read_file(dir + "/out/mqtt-position"), "log.txt " + std::to_string(stamped.st_size) + "\n");
}

// Killed while the broker is away, the follower kept where the broker's
// acknowledgements stopped; started again, it sends what log.txt holds from
// there (the lines it had, and those written while no follower ran) before
// the new lines, once the broker is back: every sample once, in order.
TEST_F(ToolTest, AFollowerKilledWhileTheBrokerIsAwaySendsEverySampleOnceWhenBothAreBack) {
    std::vector<std::string> args = {"--out", dir + "/out", "--json", "--mqtt", broker.url(PREFIX), log};
    ChildProcess first;
    ASSERT_TRUE(first.start(tool_following(args)));
    ChildProcess program;
    // A sample every 30 ms.
    ASSERT_TRUE(program.start(program_into(log, "2000")));
    ASSERT_TRUE(subscriber.wait_for(40, GENEROUS));
    stop_between_samples(program, broker, subscriber, log);
    int before = samples_in(log);
    std::string stamped = dir + "/out/log.txt";
    ASSERT_TRUE(wait_until([&] { return whole_lines_of(read_file(stamped)).size() > whole_lines_of(read_file(log)).size() - 5 &&
                                        samples_in(log) >= before + 60; }));
    first.stop(SIGKILL);
    ASSERT_TRUE(wait_until([&] { return samples_in(log) >= before + 120; }));
    ChildProcess second;
    ASSERT_TRUE(second.start(tool_following(args)));
    ASSERT_TRUE(wait_until([&] { return samples_in(log) >= before + 180; }));
    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_TRUE(wait_until([&] { return samples_in(log) >= before + 240; }));
    program.stop();
    auto logged = logged_numbers(log);
    ASSERT_TRUE(subscriber.wait_until(
        [&] { return subscriber.messages_on(PREFIX + "/sample").size() >= logged.size(); }, GENEROUS))
        << second.err();
    EXPECT_EQ(stop_tool(second), 0) << second.err();
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/state", "ended", GENEROUS)) << second.err();
    subscriber.wait_for(PREFIX + "/sample", "none", 1s);  // time for one that came twice to show
    EXPECT_EQ(sample_numbers(subscriber.messages_on(PREFIX + "/sample")), logged);
    EXPECT_NE(second.err().find("mqtt: sending what " + dir + "/out/log.txt holds from byte "), std::string::npos)
        << second.err();
}

TEST_F(ToolTest, ABrokerDownAtTheStartGetsEverythingOnceItIsUpAndTheFilesAreWrittenMeanwhile) {
    broker.stop();  // with the subscriber's session in its store
    ChildProcess tool;
    ASSERT_TRUE(tool.start(tool_following({"--out", dir + "/out", "--mqtt", broker.url(PREFIX), log})));
    ChildProcess program;
    ASSERT_TRUE(program.start(program_into(log)));
    ASSERT_TRUE(wait_until([&] { return samples_in(log) >= 300; }));
    program.stop();
    int samples = samples_in(log);
    std::string table = dir + "/out/samples.csv";
    ASSERT_TRUE(wait_until([&] { return whole_lines_of(read_file(table)).size() == std::size_t(samples) + 1; }));
    tool.read_until(Clock::now() + 2s);
    EXPECT_NE(tool.err().find("mqtt: cannot reach the broker"), std::string::npos) << tool.err();
    EXPECT_TRUE(subscriber.messages_on(PREFIX + "/sample").empty());

    ASSERT_TRUE(broker.start()) << broker.log();
    ASSERT_TRUE(subscriber.wait_for(std::size_t(samples), GENEROUS));
    EXPECT_EQ(stop_tool(tool), 0) << tool.err();
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/state", "ended", GENEROUS));
    auto rows = whole_lines_of(read_file(table));
    rows.erase(rows.begin());
    expect_same_samples(payloads(subscriber.messages_on(PREFIX + "/sample")), rows, true);
}

TEST_F(ToolTest, AToolKilledLeavesTheLastWillOfflineOnTheAvailabilityAndTheStateAsItWas) {
    write_file(log, PREAMBLE + sample_line("1051.12", "21.58", 0, LOGGING_STATUS) + "\n");
    ChildProcess tool;
    ASSERT_TRUE(tool.start(tool_following({"--mqtt", broker.url(PREFIX), log})));
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/availability", "online", GENEROUS));
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/state", "running", GENEROUS));
    // the availability, the state, following, run-started, the sample
    ASSERT_TRUE(subscriber.wait_for(2 + 3, GENEROUS));
    tool.stop(SIGKILL);
    EXPECT_TRUE(subscriber.wait_for(PREFIX + "/availability", "offline", GENEROUS)) << broker.log();
    EXPECT_EQ(subscriber.messages_on(PREFIX + "/state").back().payload, "running");
}

// What a home-automation dashboard reads when it comes: the retained
// discovery messages, one an entity, with the fields its MQTT discovery
// documents, and the topics they name carrying what they say.
TEST_F(ToolTest, DiscoveryMessagesDescribeTheBenchAsOneDeviceWithItsEntitiesAndAvailability) {
    std::string text = PREAMBLE;
    for (int i = 0; i < 6; i++)
        if (i != 3) text += sample_line("1051.1" + std::to_string(i), "21.58", i, LOGGING_STATUS) + "\n";
    write_file(log, text);
    ChildProcess tool;
    ASSERT_TRUE(tool.start(tool_following({"--mqtt", broker.url(PREFIX), "--mqtt-discovery", "ha", log})));
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/missing", "1", GENEROUS)) << tool.err();
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/availability", "online", GENEROUS));

    // A dashboard that comes later: the broker holds every discovery message.
    Command late;
    late.words = {"mosquitto_sub", "-h", broker.host(), "-p", std::to_string(broker.port()), "-t", "ha/#",
                  "-v", "-C", "5", "-W", "20"};
    late.out = Sink::pipe();
    ChildProcess reader;
    ASSERT_TRUE(reader.start(late));
    reader.read_until(Clock::now() + GENEROUS, [&] { return whole_lines_of(reader.out()).size() >= 5; });
    std::vector<std::string> topics;
    std::vector<std::string> configs;
    for (const std::string &line : whole_lines_of(reader.out())) {
        topics.push_back(line.substr(0, line.find(' ')));
        configs.push_back(line.substr(line.find(' ') + 1));
    }
    const std::vector<std::string> expected_topics = {
        "ha/sensor/sensortest_lab_bench-1_pressure/config", "ha/sensor/sensortest_lab_bench-1_temperature/config",
        "ha/sensor/sensortest_lab_bench-1_sample/config", "ha/sensor/sensortest_lab_bench-1_missing/config",
        "ha/sensor/sensortest_lab_bench-1_state/config"};
    std::vector<std::string> sorted = topics;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> expected_sorted = expected_topics;  // in any order
    std::sort(expected_sorted.begin(), expected_sorted.end());
    ASSERT_EQ(sorted, expected_sorted) << reader.out();
    expect_json_for_jq(configs);

    // Every entity: its name, a unique id, its topics, and the one device.
    EXPECT_EQ(jq_output(configs, R"jq(select((.name | type) != "string" or (.unique_id | type) != "string"
                                     or (.state_topic | type) != "string"
                                     or .availability_topic != "lab/bench-1/availability"
                                     or .payload_available != "online" or .payload_not_available != "offline"
                                     or .device.identifiers != ["sensortest_lab_bench-1"]
                                     or .device.name != "lab/bench-1" or (.device.model | type) != "string"
                                     or (.device | has("manufacturer"))) | .unique_id)jq"),
              "");
    std::string unique = jq_output(configs, ".unique_id");
    for (const std::string &entity : {"pressure", "temperature", "sample", "missing", "state"})
        EXPECT_NE(unique.find("sensortest_lab_bench-1_" + std::string(entity) + "\n"), std::string::npos) << unique;

    // Each entity's kind of value, and where it reads it.
    EXPECT_EQ(jq_output(configs, R"jq(select(.unique_id | endswith("_pressure"))
                                     | "\(.state_topic) \(.value_template) \(.unit_of_measurement) \(.device_class) \(.state_class)")jq"),
              "lab/bench-1/sample {{ value_json.pressure_measured_hpa }} hPa atmospheric_pressure measurement\n");
    EXPECT_EQ(jq_output(configs, R"jq(select(.unique_id | endswith("_temperature"))
                                     | "\(.state_topic) \(.value_template) \(.unit_of_measurement) \(.device_class)")jq"),
              "lab/bench-1/sample {{ value_json.temperature_c }} \u00B0C temperature\n");
    EXPECT_EQ(jq_output(configs, R"jq(select(.unique_id | endswith("_sample")) | "\(.state_topic) \(.value_template)")jq"),
              "lab/bench-1/sample {{ value_json.sample }}\n");
    EXPECT_EQ(jq_output(configs, R"jq(select(.unique_id | endswith("_missing")) | .state_topic)jq"),
              "lab/bench-1/missing\n");
    EXPECT_EQ(jq_output(configs, R"jq(select(.unique_id | endswith("_state"))
                                     | "\(.state_topic) \(.device_class) \(.options | index("adapter-lost") != null)")jq"),
              "lab/bench-1/state enum true\n");

    // What the templates read is there: the last sample's measured pressure, the run's one missing sample.
    EXPECT_EQ(stop_tool(tool), 0) << tool.err();
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/availability", "offline", GENEROUS));
    auto samples = payloads(subscriber.messages_on(PREFIX + "/sample"));
    ASSERT_EQ(samples.size(), 5u);
    EXPECT_EQ(jq_output({samples.back()}, ".pressure_measured_hpa"), "1013.31\n");
    EXPECT_EQ(subscriber.messages_on(PREFIX + "/missing").back().payload, "1");
}

// The subscriber on the plain port.
struct TlsToolTest : ToolTest {
    TlsToolTest() : ToolTest({PREFIX, true, true, std::nullopt, true}) {}
};

TEST_F(TlsToolTest, OverTlsTheBrokerIsTrustedThroughTheCaFileAndAnUntrustedOneIsNamed) {
    std::string sample = sample_line("1051.12", "21.58", 0, LOGGING_STATUS);
    write_file(log, PREAMBLE + sample + "\n");

    ChildProcess trusted;
    ASSERT_TRUE(trusted.start(tool_following({"--mqtt", broker.tls_url(PREFIX), "--mqtt-ca", broker.ca_file(), log})));
    ASSERT_TRUE(subscriber.wait_for(PREFIX + "/state", "running", GENEROUS)) << broker.log();
    EXPECT_TRUE(subscriber.wait_for(1 + 3, GENEROUS));  // the state, following, run-started, the sample
    EXPECT_EQ(stop_tool(trusted), 0);
    EXPECT_TRUE(subscriber.wait_for(PREFIX + "/state", "ended", GENEROUS));
    ASSERT_EQ(subscriber.messages_on(PREFIX + "/sample").size(), 1u);
    EXPECT_EQ(trusted.err().find("mqtt:"), std::string::npos) << trusted.err();

    // The system's authorities do not know the test's own: the certificate
    // is refused, and that is said once while the tool goes on following.
    ChildProcess untrusted;
    ASSERT_TRUE(untrusted.start(tool_following({"--mqtt", broker.tls_url(PREFIX), log})));
    untrusted.read_until(Clock::now() + 3s);
    EXPECT_EQ(stop_tool(untrusted), 0);
    std::string named = "mqtt: cannot reach the broker 127.0.0.1:";
    std::size_t first = untrusted.err().find(named);
    ASSERT_NE(first, std::string::npos) << untrusted.err();
    EXPECT_NE(untrusted.err().find("certificate verify failed"), std::string::npos) << untrusted.err();
    EXPECT_EQ(untrusted.err().find(named, first + 1), std::string::npos) << untrusted.err();
    EXPECT_NE(untrusted.err().find("log-ended"), std::string::npos);
    EXPECT_EQ(subscriber.messages_on(PREFIX + "/sample").size(), 1u);
}

struct LoginSource {
    const char *name;
    bool from_file;
};

struct LoginToolTest : ToolTest {
    LoginToolTest() : ToolTest({PREFIX, true, false, BrokerLogin{"bench", "right-one"}}) {}
};

TEST_F(LoginToolTest, ARefusedLoginIsNamedOnceWithItsReasonAndThePasswordNowhere) {
    write_file(log, PREAMBLE + sample_line("1051.12", "21.58", 0, LOGGING_STATUS) + "\n");
    for (LoginSource source : {LoginSource{"file", true}, LoginSource{"environment", false}}) {
        SCOPED_TRACE(source.name);
        std::string login = dir + "/login";
        write_file(login, "bench\nwrong-one\n");
        chmod(login.c_str(), 0600);
        Command command = tool_following({"--out", dir + "/out-" + source.name, "--mqtt", broker.url(PREFIX), log});
        if (source.from_file) {
            command.words.insert(command.words.end() - 1, {"--mqtt-auth", login});
        } else {
            command.environment["SENSORTEST_MQTT_USER"] = "bench";
            command.environment["SENSORTEST_MQTT_PASSWORD"] = "wrong-one";
        }
        ChildProcess tool;
        ASSERT_TRUE(tool.start(command));
        // Attempts go on, with their back-off, for some seconds.
        tool.read_until(Clock::now() + 4s);
        EXPECT_EQ(stop_tool(tool), 0);
        std::string refused = "mqtt: the broker 127.0.0.1:" + std::to_string(broker.port()) +
                              " refused the connection: Connection Refused: not authorised.";
        std::size_t first = tool.err().find(refused);
        EXPECT_NE(first, std::string::npos) << tool.err();
        EXPECT_EQ(tool.err().find(refused, first + 1), std::string::npos) << tool.err();
        for (const char *file : {"log.txt", "events.txt", "index.html", "samples.csv"})
            EXPECT_EQ(read_file(dir + "/out-" + source.name + "/" + file).find("wrong-one"), std::string::npos) << file;
        EXPECT_EQ(tool.err().find("wrong-one"), std::string::npos);
    }
}

struct Mistake {
    std::vector<std::string> args;
    const char *message;
    mode_t login_mode;  // of the login file, for --mqtt-auth LOGIN
};

// The tool alone, with no broker.
struct ToolAloneTest : ToolTest {
    ToolAloneTest() : ToolTest({PREFIX, false, false}) {}
};

TEST_F(ToolAloneTest, CommandLinesThatCannotPublishExitWith2AndSayWhyWithoutSecrets) {
    std::string login = dir + "/login";
    const Mistake mistakes[] = {
        {{"--follow", "--mqtt", "http://broker/lab", "LOG"}, "the broker URL must be mqtt://host[:port]/PREFIX", 0600},
        {{"--follow", "--mqtt", "mqtt://bench:s3cret@broker/lab", "LOG"}, "holds a user name or password", 0600},
        {{"--follow", "--mqtt", "mqtt://broker", "LOG"}, "names no topic prefix", 0600},
        {{"--follow", "--mqtt", "mqtt://broker:99999/lab", "LOG"}, "not a number from 1 to 65535", 0600},
        {{"--mqtt", "mqtt://broker/lab", "LOG"}, "--mqtt is for --follow", 0600},
        {{"--follow", "--mqtt-auth", "LOGIN", "LOG"}, "--mqtt-auth is for --mqtt", 0600},
        {{"--follow", "--mqtt", "mqtt://broker/lab", "--mqtt-ca", "LOGIN", "LOG"}, "--mqtt-ca is for a broker reached with TLS", 0600},
        {{"--follow", "--mqtt", "mqtts://broker/lab", "--mqtt-ca", "/nowhere/ca.pem", "LOG"}, "cannot read the certificate authorities in /nowhere/ca.pem", 0600},
        {{"--follow", "--mqtt", "mqtt://broker/lab", "--mqtt-auth", "LOGIN", "LOG"}, "others than its owner may read or change it", 0644},
        {{"--follow", "--mqtt", "mqtt://broker/lab", "--mqtt-auth", "LOGIN", "LOG"}, "others than its owner may read or change it", 0660},
        {{"--follow", "--mqtt", "mqtt://broker/lab", "--mqtt"}, "--mqtt needs a value", 0600},
        // The discovery prefix may be left out, before the log or after it.
        {{"--follow", "--mqtt-discovery", "LOG"}, "--mqtt-discovery is for --mqtt", 0600},
        {{"--follow", "LOG", "--mqtt-discovery", "ha"}, "--mqtt-discovery is for --mqtt", 0600},
        {{"--follow", "--mqtt", "mqtt://broker/lab", "--mqtt-discovery", "ha/#", "LOG"}, "--mqtt-discovery wants topic levels", 0600},
        {{"--follow", "--mqtt", "mqtt://broker/lab", "--mqtt-discovery", "/ha", "LOG"}, "--mqtt-discovery wants topic levels", 0600},
    };
    for (const Mistake &mistake : mistakes) {
        write_file(login, "bench\ns3cret\n");
        chmod(login.c_str(), mistake.login_mode);
        std::vector<std::string> args;
        for (const std::string &arg : mistake.args) args.push_back(arg == "LOG" ? log : arg == "LOGIN" ? login : arg);
        ToolRun run = run_tool(args);
        EXPECT_EQ(run.exit_code, 2) << mistake.message;
        EXPECT_NE(run.err.find(mistake.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << mistake.message;
    }
}

TEST_F(ToolAloneTest, JsonOnASavedLogHasOneObjectASampleWithTheTablesValues) {
    std::string text = PREAMBLE;
    for (int i = 0; i < 30; i++)
        if (i != 12) text += sample_line("1051." + std::to_string(10 + i), "21.5" + std::to_string(i % 10), i,
                                         i % 2 ? LOGGING_STATUS : "") + "\n";
    text += "ow found on com3\n5666554433221128\n82060504030201A2\n";
    for (int i = 0; i < 5; i++) text += sample_line("1049.0" + std::to_string(i), "20.00", i, LOGGING_STATUS) + "\n";
    write_file(log, text);
    ToolRun table = run_tool({log});
    ToolRun json = run_tool({"--json", log});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.err, table.err);  // the same report of the runs
    auto rows = whole_lines_of(table.out);
    rows.erase(rows.begin());
    auto objects = whole_lines_of(json.out);
    expect_same_samples(objects, rows, false);
    expect_json_for_jq(objects);
    EXPECT_EQ(json_field(objects.back(), "run"), "2");

    // A log with no samples gives no lines, and exit code 1 as the table does.
    write_file(log, PREAMBLE);
    ToolRun empty = run_tool({"--json", log});
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.out, "");
}

}  // namespace
