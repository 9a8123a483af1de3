// --metrics HOST:PORT: the follower's figures served over HTTP in
// Prometheus's text format. Builds without an HTTP server library (the
// Windows build) answer that they cannot serve them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/log/following/events.h"

namespace sensorlog::publishing {

struct MetricsOptions {
    std::string address;  // HOST:PORT, [IPv6]:PORT or PORT (on the loopback interface); empty: none
    std::string bench;    // the bench's name in the info metric
};

// Starts serving: the sink, or nothing with the reason in problem (an
// address that cannot be used or bound, or no server in this build). say
// receives the one line that tells where the metrics are.
std::unique_ptr<following::FollowSink> start_metrics_sink(const MetricsOptions &options,
                                               const std::function<void(const std::string &)> &say,
                                               std::string &problem);

}  // namespace sensorlog::publishing
