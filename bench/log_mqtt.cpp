// sensortest-log --follow --mqtt through a local mosquitto, read by
// mosquitto_sub: how fast a whole logging run of 2000 samples already in the
// log is published and received (goal: well under a second), and the delay
// from a line written to the log to its message at the subscriber, over
// lines written one at a time (median and highest), and how much of a
// backlog of 100 000 lines reaches the subscriber, and how soon: read from
// the log by a follower started on it, read back from the output folder's
// log.txt by a follower started again once the broker is up (what waited
// for it there), and beside them mosquitto_pub publishing as many messages.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/log/mqtt_broker.h"
#include "tests/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace mqtttest;

constexpr int RUN_SAMPLES = 2000;
constexpr int DELAY_LINES = 300;
constexpr int BACKLOG_LINES = 100000;
constexpr int PUB_CHUNK = 10000;
constexpr auto BETWEEN_LINES = 20ms;
const std::string PREFIX = "bench/log";

const std::string PASS = "ow found on com3\n5666554433221128\n82060504030201A2\n";

std::string sample_line(int number) {
    char line[96];
    std::snprintf(line, sizeof line, "Oversembling on, Multimess, Continuously, %.2f hPa, %.2f \xC2\xB0" "C  (%d)\n",
                  1050.0 + (number % 300) / 100.0, 21.0 + (number % 50) / 100.0, number);
    return line;
}

std::string temporary_dir() {
    char pattern[] = "/tmp/bench-log-mqtt-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

bool start_tool(ChildProcess &tool, const MqttBroker &broker, const std::string &log, const std::string &out = "") {
    Command command;
    command.words = {SENSORTEST_LOG, "--follow", "--mqtt", broker.url(PREFIX), log};
    if (!out.empty()) command.words.insert(command.words.begin() + 2, {"--out", out});
    command.err = Sink::file("/dev/null");
    return tool.start(command);
}

std::size_t lines_in(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

void whole_run(const std::string &dir) {
    MqttBroker broker(dir);
    Subscriber subscriber(broker, PREFIX);
    if (!broker.start() || !subscriber.start()) {
        std::printf("whole run: the broker or the subscriber did not start\n");
        return;
    }
    std::string log = dir + "/run.log";
    std::string text = PASS;
    for (int i = 0; i < RUN_SAMPLES; i++) text += sample_line(i);
    std::ofstream(log, std::ios::binary) << text;

    ChildProcess tool;
    auto start = Clock::now();
    if (!start_tool(tool, broker, log)) return;
    bool all = subscriber.wait_for(std::size_t(RUN_SAMPLES) + 3, 60s);  // the state and two events first
    auto took = std::chrono::duration<double>(Clock::now() - start).count();
    std::size_t received = subscriber.messages_on(PREFIX + "/sample").size();
    std::printf("whole run: %zu of %d samples received %.0f ms after the tool started: %.0f samples/s%s\n",
                received, RUN_SAMPLES, took * 1000, received / took, all ? "" : " (not all came within 60 s)");
    tool.stop(SIGINT);
}

void delays(const std::string &dir) {
    MqttBroker broker(dir);
    Subscriber subscriber(broker, PREFIX);
    if (!broker.start() || !subscriber.start()) {
        std::printf("delay: the broker or the subscriber did not start\n");
        return;
    }
    std::string log = dir + "/run.log";
    std::ofstream out(log, std::ios::binary);
    out << PASS << std::flush;
    ChildProcess tool;
    if (!start_tool(tool, broker, log)) return;
    // The tool is following once its first message (the state) has come.
    subscriber.wait_for(1, 20s);
    std::vector<double> delays_ms;
    for (int i = 0; i < DELAY_LINES; i++) {
        std::size_t before = subscriber.messages_on(PREFIX + "/sample").size();
        auto written = Clock::now();
        out << sample_line(i) << std::flush;
        // A run's first sample also makes an event: wait for the sample itself.
        auto deadline = written + 10s;
        while (subscriber.messages_on(PREFIX + "/sample").size() <= before && Clock::now() < deadline)
            subscriber.wait_for(subscriber.messages().size() + 1, 1s);
        if (subscriber.messages_on(PREFIX + "/sample").size() <= before) break;
        delays_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
        std::this_thread::sleep_for(BETWEEN_LINES);
    }
    tool.stop(SIGINT);
    if (delays_ms.empty()) {
        std::printf("delay: no message came\n");
        return;
    }
    std::sort(delays_ms.begin(), delays_ms.end());
    std::printf("delay from a line written to its message received, over %zu lines: median %.2f ms, highest %.2f ms\n",
                delays_ms.size(), delays_ms[delays_ms.size() / 2], delays_ms.back());
}

// A log of BACKLOG_LINES lines: whole passes, each with its run of samples.
std::string backlog_log(int &samples) {
    std::string text;
    int lines = 0;
    samples = 0;
    while (lines < BACKLOG_LINES) {
        text += PASS;
        lines += 3;
        for (int i = 0; i < RUN_SAMPLES && lines < BACKLOG_LINES; i++, lines++, samples++) text += sample_line(i);
    }
    return text;
}

// mosquitto_sub on one topic until count messages have come (or none for
// 30 s), writing them to a file: the test's subscriber parses everything it
// holds at each read, too slow for a count of this size.
class Counter {
public:
    Counter(const MqttBroker &broker, const std::string &topic, int count, std::string file)
        : file_(std::move(file)) {
        Command command;
        command.words = {"/bin/sh", "-c",
                         "exec mosquitto_sub -h " + broker.host() + " -p " + std::to_string(broker.port()) +
                             " -q 1 -t " + topic + " -C " + std::to_string(count) + " -W 30 > " + file_};
        process_.start(command);
        std::this_thread::sleep_for(500ms);  // subscribed
    }
    // Waits for it to end: how many messages came.
    std::size_t wait() {
        process_.wait();
        std::ifstream in(file_, std::ios::binary);
        return static_cast<std::size_t>(
            std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
    }

private:
    std::string file_;
    ChildProcess process_;
};

void backlog(const std::string &dir) {
    MqttBroker broker(dir);
    if (!broker.start()) {
        std::printf("backlog: the broker did not start\n");
        return;
    }
    int samples = 0;
    std::string log = dir + "/backlog.log";
    std::ofstream(log, std::ios::binary) << backlog_log(samples);

    Counter tool_counter(broker, PREFIX + "/sample", samples, dir + "/tool.txt");
    ChildProcess tool;
    auto start = Clock::now();
    if (!start_tool(tool, broker, log)) return;
    std::size_t received = tool_counter.wait();
    auto took = std::chrono::duration<double>(Clock::now() - start).count();
    tool.stop(SIGINT);
    std::printf("backlog of %d lines: %zu of %d samples received in %.2f s\n", BACKLOG_LINES, received, samples,
                took);

    // The same backlog waiting in an output folder's log.txt: a follower
    // wrote it there while the broker was down, and one started again on
    // the folder once it is up reads it back and sends it.
    std::string out = dir + "/out";
    broker.stop();
    ChildProcess writer;
    if (!start_tool(writer, broker, log, out)) return;
    auto deadline = Clock::now() + 120s;
    while (lines_in(out + "/log.txt") < std::size_t(BACKLOG_LINES) && Clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    writer.stop(SIGINT);
    if (!broker.start()) return;
    Counter disk_counter(broker, PREFIX + "/sample", samples, dir + "/disk.txt");
    ChildProcess sender;
    start = Clock::now();
    if (!start_tool(sender, broker, log, out)) return;
    received = disk_counter.wait();
    took = std::chrono::duration<double>(Clock::now() - start).count();
    sender.stop(SIGINT);
    std::printf("backlog of %d lines waiting in log.txt: %zu of %d samples received in %.2f s\n", BACKLOG_LINES,
                received, samples, took);

    // mosquitto_pub with QoS 1, a message a line, for the same number of
    // samples, in chunks: one that reads all of them at once ends at the end
    // of its input before the broker has them all.
    std::string lines = dir + "/lines.txt";
    {
        std::ofstream out(lines, std::ios::binary);
        for (int i = 0; i < samples; i++) out << "{\"sample\":" << i << "}\n";
    }
    Counter pub_counter(broker, PREFIX + "/pub", samples, dir + "/pub.txt");
    ChildProcess publisher;
    Command command;
    command.words = {"/bin/sh", "-c",
                     "cd " + dir + " && split -l " + std::to_string(PUB_CHUNK) + " lines.txt chunk- && for chunk in chunk-*; do "
                     "mosquitto_pub -h " + broker.host() + " -p " + std::to_string(broker.port()) + " -q 1 -t " +
                         PREFIX + "/pub -l < $chunk; done"};
    start = Clock::now();
    if (!publisher.start(command)) return;
    received = pub_counter.wait();
    took = std::chrono::duration<double>(Clock::now() - start).count();
    publisher.stop(SIGINT);
    std::printf("mosquitto_pub, the same number of messages: %zu of %d received in %.2f s\n", received, samples, took);
}

}  // namespace

int main() {
    whole_run(temporary_dir());
    delays(temporary_dir());
    backlog(temporary_dir());
    return 0;
}
