// --metrics: the figures a monitoring system scrapes, made from the
// follower's records; and the built sensortest-log following a log while a
// real Prometheus (Debian: prometheus) scrapes it, whose query API then
// answers with the bench's last measured pressure.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <utility>

#include "tests/log/log_fragments.h"
#include "tests/log/publishing_test.h"
#include "tests/log/tool_runner.h"
#include "tests/support/build_path.h"
#include "tests/support/child_process.h"
#include "tests/support/network_server.h"
#include "tools/log/following/run_report.h"
#include "tools/log/publishing/metrics_sink.h"

namespace {

using namespace sensorlog;
using namespace logtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto GENEROUS = 120s;

following::SampleRecord sample(int run, int number, const char *pressure, double temperature) {
    following::SampleRecord record;
    record.received = text::WallTime(std::chrono::milliseconds(1798281682123));
    record.run = run;
    record.number = number;
    record.pressure_text = pressure;
    record.temperature = temperature;
    record.rom = "82060504030201A2";
    record.port = "com3";
    return record;
}

following::Event event(following::EventKind kind, std::vector<std::pair<std::string, std::string>> fields = {}) {
    following::Event made;
    made.kind = kind;
    for (auto &[name, value] : fields) made.add(name, value);
    return made;
}

TEST(Metrics, GaugesCountersStateAndInfoFollowTheRecords) {
    publishing::BenchMetrics metrics;
    metrics.bench = "lab/bench-\"1\"";
    // Before any sample, the gauges of the last one are not there at all.
    std::string empty = publishing::metrics_text(metrics);
    EXPECT_EQ(empty.find("sensortest_pressure_measured_hpa"), std::string::npos) << empty;
    EXPECT_NE(empty.find("sensortest_state{state=\"waiting\"} 1\n"), std::string::npos) << empty;

    metrics.add(event(following::EventKind::run_started, {{"run", "1"}, {"port", "com3"}, {"rom", "82060504030201A2"}}));
    metrics.add(sample(1, 0, "1051.12", 21.58));
    metrics.add(sample(1, 6, "1050.00", -0.5));
    // The missing samples are those the follower's figures count: 1 to 5.
    following::FollowedRuns runs;
    runs.start_run(1, "82060504030201A2", "com3");
    for (int number : {0, 6}) {
        report::ReportSample point;
        point.number = number;
        runs.sample(point);
    }
    metrics.count_missing(runs, 0);
    metrics.add(event(following::EventKind::adapter_lost, {{"port", "com3"}}));
    metrics.add(event(following::EventKind::stalled));
    metrics.add(event(following::EventKind::run_ended, {{"run", "1"}, {"crc_errors", "4"}}));
    metrics.state = following::State::adapter_lost;
    std::string text = publishing::metrics_text(metrics);
    for (const char *line : {"# TYPE sensortest_pressure_measured_hpa gauge\nsensortest_pressure_measured_hpa 1012.16\n",
                             "sensortest_temperature_celsius -0.5\n",
                             "sensortest_last_sample_timestamp_seconds 1798281682\n",
                             "sensortest_run 1\n", "sensortest_sample 6\n",
                             "# TYPE sensortest_samples_received_total counter\nsensortest_samples_received_total 2\n",
                             "sensortest_samples_missing_total 5\n", "sensortest_outages_total 1\n",
                             "sensortest_stalls_total 1\n", "sensortest_crc_errors_total 4\n",
                             "sensortest_state{state=\"adapter-lost\"} 1\n", "sensortest_state{state=\"running\"} 0\n",
                             "sensortest_bench_info{bench=\"lab/bench-\\\"1\\\"\",port=\"com3\",rom=\"82060504030201A2\"} 1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
}

TEST(Metrics, AnAddressIsOnTheLoopbackUnlessItNamesAHost) {
    struct Case {
        const char *text;
        const char *host;  // nullptr: refused
        int port;
    };
    const Case cases[] = {
        {"9464", "127.0.0.1", 9464},     {":9464", "127.0.0.1", 9464},  {"0.0.0.0:9464", "0.0.0.0", 9464},
        {"[::1]:9464", "::1", 9464},     {"localhost:0", "localhost", 0}, {"", nullptr, 0},
        {"host:", nullptr, 0},           {"host:65536", nullptr, 0},    {"host:http", nullptr, 0},
        {"[::1:9464", nullptr, 0},
    };
    for (const Case &c : cases) {
        std::string problem;
        auto address = publishing::parse_metrics_address(c.text, problem);
        if (c.host == nullptr) {
            EXPECT_FALSE(address) << c.text;
            EXPECT_NE(problem.find("--metrics wants HOST:PORT"), std::string::npos) << problem;
            continue;
        }
        ASSERT_TRUE(address) << c.text << ": " << problem;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
    }
}

// The tool serving the metrics of a followed log; the port it chose, from
// what it said on standard error.
struct ServingTool {
    ChildProcess process;
    int port = 0;

    bool start(const std::string &log) {
        Command command;
        command.words = {build_path(SENSORTEST_LOG), "--follow", "--metrics", "0", log};
        command.out = Sink::pipe();
        command.err = Sink::pipe();
        if (!process.start(command)) return false;
        const std::string told = "/metrics\n";
        process.read_until(Clock::now() + GENEROUS, [&] { return process.err().find(told) != std::string::npos; });
        std::size_t end = process.err().find(told);
        if (end == std::string::npos) return false;
        std::size_t colon = process.err().rfind(':', end);
        port = std::stoi(process.err().substr(colon + 1, end - colon - 1));
        return true;
    }
};

using MetricsTool = mqtttest::PublishingTest;

TEST_F(MetricsTool, ServesWhatTheFollowerReadsAndABusyFollowerIsNotHeldByAScraper) {
    write_file(log, PREAMBLE + sample_line("1051.12", "21.58", 0, LOGGING_STATUS) + "\n" +
                        sample_line("1051.15", "21.60", 2, LOGGING_STATUS) + "\n");
    ServingTool tool;
    ASSERT_TRUE(tool.start(log)) << tool.process.err();
    EXPECT_NE(tool.process.err().find("metrics: serving http://127.0.0.1:"), std::string::npos) << tool.process.err();
    // A scraper that connects and says nothing holds one of the server's threads, not the follower.
    int silent = connect_loopback(tool.port);
    ASSERT_GE(silent, 0);
    httplib::Client client("127.0.0.1", tool.port);
    std::string text;
    auto deadline = Clock::now() + GENEROUS;
    while (text.find("sensortest_sample 2\n") == std::string::npos && Clock::now() < deadline) {
        auto response = client.Get("/metrics");
        if (response && response->status == 200) text = response->body;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(text.find("sensortest_pressure_measured_hpa 1013.31\n"), std::string::npos) << text;
    EXPECT_NE(text.find("sensortest_samples_received_total 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("sensortest_samples_missing_total 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bench=\"" + log + "\""), std::string::npos) << text;
    tool.process.signal(SIGINT);
    tool.process.read_until(Clock::now() + GENEROUS);
    EXPECT_EQ(tool.process.wait(), 0) << tool.process.err();
    close(silent);
}

// A follow that ends before the server's thread has begun to listen (a
// short log on standard input) ends the server all the same: it is stopped
// once it listens, not asked too early and left listening for good (the
// test would hang).
TEST(Metrics, AServerStoppedRightAfterItsStartEnds) {
    for (int round = 0; round < 200; round++) {
        std::string problem;
        auto sink = publishing::MetricsSink::start({"127.0.0.1", 0}, "bench", problem);
        ASSERT_TRUE(sink) << problem;
        sink->finish(text::WallClock::now());
    }
}

// A real Prometheus server on a free port, in a folder of its own, scraping
// target once a second.
class Prometheus {
public:
    Prometheus(std::string dir, int target) : dir_(std::move(dir)), port_(free_tcp_port()) {
        std::ofstream config(dir_ + "/prometheus.yml");
        config << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
               << "scrape_configs:\n  - job_name: bench\n    static_configs:\n      - targets: ['127.0.0.1:" << target
               << "']\n";
    }
    // Starts it: "" once it is ready, else why it is not.
    std::string start() {
        Command command;
        command.words = {"prometheus", "--config.file=" + dir_ + "/prometheus.yml",
                         "--storage.tsdb.path=" + dir_ + "/data", "--web.listen-address=127.0.0.1:" + std::to_string(port_)};
        command.err = Sink::file(dir_ + "/prometheus.err");
        if (!process_.start(command)) return "prometheus could not be started (is Debian's prometheus installed?)";
        httplib::Client client("127.0.0.1", port_);
        auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline) {
            auto response = client.Get("/-/ready");
            if (response && response->status == 200) return "";
            std::this_thread::sleep_for(100ms);
        }
        return "prometheus did not become ready: " + read_file(dir_ + "/prometheus.err");
    }
    // What its query API answers for an instant query.
    std::string query(const std::string &expression) {
        httplib::Client client("127.0.0.1", port_);
        auto response = client.Get("/api/v1/query", httplib::Params{{"query", expression}}, httplib::Headers{});
        return response && response->status == 200 ? response->body : "";
    }
    ~Prometheus() { process_.stop(); }

private:
    std::string dir_;
    int port_;
    ChildProcess process_;
};

TEST_F(MetricsTool, APrometheusScrapingItAnswersWithTheLastMeasuredPressure) {
    write_file(log, PREAMBLE + sample_line("1051.12", "21.58", 0, LOGGING_STATUS) + "\n");
    ServingTool tool;
    ASSERT_TRUE(tool.start(log)) << tool.process.err();
    Prometheus prometheus(dir, tool.port);
    std::string why = prometheus.start();
    if (!why.empty()) GTEST_SKIP() << why;

    // The last sample changes while it scrapes: the answer is the newest.
    std::ofstream(log, std::ios::app) << sample_line("1052.50", "21.60", 1, LOGGING_STATUS) << "\n";
    std::string answer;
    auto deadline = Clock::now() + GENEROUS;
    while (answer.find("\"1014.66\"") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        answer = prometheus.query("sensortest_pressure_measured_hpa");
    }
    EXPECT_NE(answer.find("\"1014.66\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"job\":\"bench\""), std::string::npos) << answer;
    std::string info = prometheus.query("sensortest_bench_info");
    EXPECT_NE(info.find("\"rom\":\"82060504030201A2\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"port\":\"com3\""), std::string::npos) << info;
    EXPECT_NE(prometheus.query("sensortest_samples_received_total").find("\"2\""), std::string::npos);
    tool.process.signal(SIGINT);
    tool.process.read_until(Clock::now() + GENEROUS);
    EXPECT_EQ(tool.process.wait(), 0) << tool.process.err();
}

}  // namespace
