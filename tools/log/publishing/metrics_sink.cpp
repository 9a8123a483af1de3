/*
 * Serves the follower's latest figures over HTTP as Prometheus text. The follower's calls to
 * sample, event and state update one BenchMetrics under a mutex; a request to /metrics copies it
 * under the same mutex and formats the copy after the lock is released. start binds the address
 * before it launches the listening thread, so a refused address is reported to the caller. stop
 * ends the listening and joins that thread, and both finish and the destructor go through it.
 */
#include "tools/log/publishing/metrics_sink.h"

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tools/log/following/run_report.h"
#include "tools/log/json/records.h"

namespace sensorlog::publishing {
namespace {

constexpr const char *LOOPBACK = "127.0.0.1";
constexpr int SERVER_THREADS = 2;  // a scraper or two; more would only be idle
constexpr const char *CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// Ten significant digits: 1013.25 stays 1013.25, while a Unix time such as 1700000000.25 comes out
// in whole seconds, as 1700000000.
std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Backslash, double quote and newline would end or break a quoted label, so each is escaped: a"b
// becomes a\"b, and a newline becomes a backslash and an n.
std::string label_value(const std::string &value) {
    std::string escaped;
    for (char c : value) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return escaped;
}

// Text that does not start with a number counts as 0, as strtoull gives it.
std::uint64_t count_of(const following::Event &event, const char *field) {
    return std::strtoull(event.field(field).c_str(), nullptr, 10);
}

// Collects the answer in the order of the calls. Each metric is announced by its HELP and TYPE
// lines, so a name goes through metric once; a metric with several labelled lines is written by
// hand through add.
class Exposition {
public:
    void metric(const char *name, const char *type, const char *help, const std::string &value) {
        text_ += std::string("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
        text_ += std::string(name) + ' ' + value + '\n';
    }
    // An empty value writes nothing, not even the HELP and TYPE lines, so an unknown reading is
    // absent instead of showing as 0.
    void gauge(const char *name, const char *help, const std::optional<double> &value) {
        if (value) metric(name, "gauge", help, number_text(*value));
    }
    void counter(const char *name, const char *help, std::uint64_t value) {
        metric(name, "counter", help, std::to_string(value));
    }
    void add(const std::string &text) { text_ += text; }
    std::string str() const { return text_; }

private:
    std::string text_;
};

}  // namespace

void BenchMetrics::add(const following::SampleRecord &record) {
    std::string measured = json::measured_pressure_text(record.pressure_text);
    // A sample without a measured pressure clears the gauge, so the pressure of an older sample is
    // not passed off as the last one's.
    pressure_measured_hpa = measured.empty() ? std::nullopt : std::optional<double>(std::strtod(measured.c_str(), nullptr));
    temperature_c = record.temperature;
    if (record.received)
        last_sample_s = std::chrono::duration<double>(record.received->time_since_epoch()).count();
    run = record.run;
    sample = record.number;
    samples_received++;
    // A record that names no sensor or port leaves the known ones standing.
    if (!record.rom.empty()) rom = record.rom;
    if (!record.port.empty()) port = record.port;
}

void BenchMetrics::add(const following::Event &event) {
    switch (event.kind) {
    case following::EventKind::run_started:
        rom = event.field("rom");
        port = event.field("port");
        break;
    case following::EventKind::adapter_lost: outages++; break;
    case following::EventKind::stalled: stalls++; break;
    case following::EventKind::run_ended: crc_errors += count_of(event, "crc_errors"); break;
    default: break;
    }
}

// Sets the total afresh from the figures instead of adding to it, so calling it after every sample
// and event counts nothing twice. With 12 skipped before and 15 now, it gives 3.
void BenchMetrics::count_missing(const following::FollowedRuns &figures, long skipped_before) {
    samples_missing = static_cast<std::uint64_t>(figures.skipped_total() - skipped_before);
}

std::string metrics_text(const BenchMetrics &m) {
    Exposition out;
    out.gauge("sensortest_pressure_measured_hpa", "The last sample's pressure as measured, in hPa.",
              m.pressure_measured_hpa);
    out.gauge("sensortest_temperature_celsius", "The last sample's temperature, in degrees Celsius.", m.temperature_c);
    out.gauge("sensortest_last_sample_timestamp_seconds", "When the last sample was received, in Unix time.",
              m.last_sample_s);
    // run and sample are plain integers, which always fill the optional: both gauges are written
    // from the first scrape on, as 0 until a sample comes.
    out.gauge("sensortest_run", "The logging run being watched, from 1; 0 before the first.", m.run);
    out.gauge("sensortest_sample", "The last sample's number in its run, 0 to 1999.", m.sample);
    out.counter("sensortest_samples_received_total", "Logging samples received.", m.samples_received);
    out.counter("sensortest_samples_missing_total", "Logging samples skipped in their runs.", m.samples_missing);
    out.counter("sensortest_outages_total", "Times the adapter was lost.", m.outages);
    out.counter("sensortest_stalls_total", "Times no line came for longer than the stall time.", m.stalls);
    out.counter("sensortest_crc_errors_total", "CRC errors of the runs that have ended.", m.crc_errors);
    out.add("# HELP sensortest_state The bench's state: 1 for the one it is in.\n# TYPE sensortest_state gauge\n");
    // Each state gets its own line on every scrape, so a state that was left drops to 0 instead of
    // keeping its last 1.
    for (following::State state : {following::State::waiting, following::State::running, following::State::stalled, following::State::adapter_lost, following::State::ended})
        out.add(std::string("sensortest_state{state=\"") + following::state_name(state) + "\"} " + (state == m.state ? "1" : "0") +
                '\n');
    out.add("# HELP sensortest_bench_info The bench, its port and the sensor of its current run.\n"
            "# TYPE sensortest_bench_info gauge\n");
    // The value is a constant 1; what it tells is in the labels, which is why they are escaped.
    out.add("sensortest_bench_info{bench=\"" + label_value(m.bench) + "\",port=\"" + label_value(m.port) +
            "\",rom=\"" + label_value(m.rom) + "\"} 1\n");
    return out.str();
}

std::optional<MetricsAddress> parse_metrics_address(const std::string &text, std::string &problem) {
    MetricsAddress address;
    std::string port = text;
    address.host = LOOPBACK;
    // The last colon splits host from port, since an IPv6 host has colons of its own: [::1]:9100
    // gives ::1 and 9100.
    std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        std::string host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (!host.empty()) address.host = host;
    }
    // At most five digits keeps std::stoi within range, and the test below calls it only when
    // digits holds, so it cannot throw on text such as an empty port.
    bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(port) > 65535 || address.host.find_first_of("[]") != std::string::npos) {
        problem = "--metrics wants HOST:PORT, [IPv6]:PORT or PORT (on 127.0.0.1), the port 0 to 65535, not '" +
                  text + "'";
        return std::nullopt;
    }
    address.port = std::stoi(port);
    return address;
}

MetricsSink::MetricsSink() : server_(std::make_unique<httplib::Server>()) {}

// stop has to come before the members go: the server's threads use them through a raw pointer, and
// destroying a joinable std::thread ends the program.
MetricsSink::~MetricsSink() { stop(); }

std::unique_ptr<MetricsSink> MetricsSink::start(const MetricsAddress &address, const std::string &bench,
                                                std::string &problem) {
    std::unique_ptr<MetricsSink> sink(new MetricsSink());
    // Set before the server's thread exists, so it needs no lock.
    sink->metrics_.bench = bench;
    httplib::Server &server = *sink->server_;
    server.new_task_queue = [] { return new httplib::ThreadPool(SERVER_THREADS); };
    // A scraper that sends nothing holds a thread for a second, not the end of following for five.
    server.set_read_timeout(1, 0);
    server.set_keep_alive_timeout(1);
    // The object stays where it is when the unique_ptr is handed on, so the handler and the thread
    // may keep this pointer until stop has joined.
    MetricsSink *raw = sink.get();
    server.Get("/metrics", [raw](const httplib::Request &, httplib::Response &response) {
        response.set_content(metrics_text(raw->snapshot()), CONTENT_TYPE);
    });
    std::string shown = address.host.find(':') == std::string::npos ? address.host : "[" + address.host + "]";
    if (address.port == 0) {
        sink->port_ = server.bind_to_any_port(address.host);
    } else if (server.bind_to_port(address.host, address.port)) {
        sink->port_ = address.port;
    }
    // port_ is still 0 after a failed bind to a given port, and negative when no free port could
    // be bound. Returning here is harmless to the destructor, as no thread was started.
    if (sink->port_ <= 0) {
        problem = "--metrics: cannot serve on " + shown + ":" + std::to_string(address.port) +
                  " (the address is not this machine's, or the port is taken)";
        return nullptr;
    }
    // The server's threads take no signals: SIGINT and SIGTERM stay with the follower.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    // A new thread inherits the mask of the one that creates it, so signals are blocked before the
    // thread starts and the caller's own mask is put back right after.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    sink->thread_ = std::thread([raw] {
        raw->server_->listen_after_bind();
        // Set even when listening fails, so that the wait in stop cannot go on forever.
        raw->listen_returned_ = true;
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return sink;
}

BenchMetrics MetricsSink::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return metrics_;
}

// What was skipped up to this call becomes the baseline, so it belongs before the samples to be
// counted. Only the address is kept: figures must outlive the last sample or event. Without this
// call the missing count stays 0.
void MetricsSink::figures_from(const following::FollowedRuns &figures) {
    figures_ = &figures;
    skipped_before_ = figures.skipped_total();
}

void MetricsSink::sample(const following::SampleRecord &sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    metrics_.add(sample);
    if (figures_ != nullptr) metrics_.count_missing(*figures_, skipped_before_);
}

void MetricsSink::event(const following::Event &event) {
    std::lock_guard<std::mutex> lock(mutex_);
    metrics_.add(event);
    if (figures_ != nullptr) metrics_.count_missing(*figures_, skipped_before_);
}

void MetricsSink::state(following::State state) {
    std::lock_guard<std::mutex> lock(mutex_);
    metrics_.state = state;
}

void MetricsSink::finish(text::WallTime /*now*/) { stop(); }

void MetricsSink::stop() {
    // Makes a second call do nothing, as when the destructor follows finish, and covers a sink
    // whose bind failed.
    if (!thread_.joinable()) return;
    // The server stops only once it listens: asked before its thread got
    // that far (a short log ends at once), it would listen for good.
    while (!server_->is_running() && !listen_returned_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
    thread_.join();
}

std::unique_ptr<following::FollowSink> start_metrics_sink(const MetricsOptions &options,
                                               const std::function<void(const std::string &)> &say,
                                               std::string &problem) {
    auto address = parse_metrics_address(options.address, problem);
    if (!address) return nullptr;
    auto sink = MetricsSink::start(*address, options.bench, problem);
    if (!sink) return nullptr;
    std::string host = address->host.find(':') == std::string::npos ? address->host : "[" + address->host + "]";
    // The port comes from the sink, not from the address: asked for port 0, the address still says
    // 0 while the sink knows the one chosen.
    say("metrics: serving http://" + host + ":" + std::to_string(sink->port()) + "/metrics");
    return sink;
}

}  // namespace sensorlog::publishing
