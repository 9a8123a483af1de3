// The follower's figures for a monitoring system that scrapes them:
// gauges of the last sample, counters of what the bench has been through,
// and an info metric naming its sensor, port and bench, in Prometheus's text
// format. The follower only updates a snapshot under a mutex; an HTTP server
// of its own threads answers from a copy of it, so a slow or stuck scraper
// never holds the follower.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/log/following/events.h"
#include "tools/log/publishing/metrics_start.h"

namespace httplib {
class Server;
}

namespace sensorlog::publishing {

// What the metrics say, as the follower's records and figures make it.
struct BenchMetrics {
    std::string bench;
    std::string rom;   // the sensor of the current run; empty before one
    std::string port;
    following::State state = following::State::waiting;
    std::optional<double> pressure_measured_hpa;  // the last sample's
    std::optional<double> temperature_c;
    std::optional<double> last_sample_s;          // when it was received, seconds since 1970
    int run = 0;
    int sample = 0;
    std::uint64_t samples_received = 0;
    std::uint64_t samples_missing = 0;  // skipped in the runs watched, as the follower's figures count them
    std::uint64_t outages = 0;
    std::uint64_t stalls = 0;
    std::uint64_t crc_errors = 0;  // counted as each run ends, from its figures

    void add(const following::SampleRecord &record);
    void add(const following::Event &event);
    // The samples skipped in the runs of figures, less skipped_before: those
    // of the runs a follower started again rebuilt from what a follower
    // before kept, which this one did not watch.
    void count_missing(const following::FollowedRuns &figures, long skipped_before);
};

// The metrics in Prometheus's text exposition format; a gauge not known yet is left out.
std::string metrics_text(const BenchMetrics &metrics);

// Where to serve: host (brackets of an IPv6 address removed) and port;
// nothing, with the reason in problem, for an address that is not one. A
// port alone, or ":PORT", is on the loopback interface.
struct MetricsAddress {
    std::string host;
    int port = 0;
};
std::optional<MetricsAddress> parse_metrics_address(const std::string &text, std::string &problem);

class MetricsSink : public following::FollowSink {
public:
    // Binds the address and starts serving; nothing, with the reason in problem, when it cannot.
    static std::unique_ptr<MetricsSink> start(const MetricsAddress &address, const std::string &bench,
                                              std::string &problem);
    ~MetricsSink() override;
    MetricsSink(const MetricsSink &) = delete;
    MetricsSink &operator=(const MetricsSink &) = delete;

    void sample(const following::SampleRecord &sample) override;
    void event(const following::Event &event) override;
    void state(following::State state) override;
    void finish(text::WallTime now) override;
    void figures_from(const following::FollowedRuns &figures) override;
    // The port served on (the one chosen when 0 was asked).
    int port() const { return port_; }

private:
    MetricsSink();
    BenchMetrics snapshot() const;
    void stop();

    mutable std::mutex mutex_;
    BenchMetrics metrics_;
    const following::FollowedRuns *figures_ = nullptr;  // read on the follower's thread only
    long skipped_before_ = 0;  // of the runs a restarted follower rebuilt, left out
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::atomic<bool> listen_returned_{false};
    int port_ = 0;
};

}  // namespace sensorlog::publishing
