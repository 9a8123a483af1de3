/*
 * Refuses to serve metrics whatever the options: say is not called, problem gets the reason, and
 * the null result is what a caller must test before using the sink.
 */
#include "tools/log/publishing/metrics_start.h"

namespace sensorlog::publishing {

std::unique_ptr<following::FollowSink> start_metrics_sink(const MetricsOptions & /*options*/,
                                               const std::function<void(const std::string &)> & /*say*/,
                                               std::string &problem) {
    problem = "--metrics: this build of sensortest-log has no HTTP server; follow the log with the Linux build "
              "to serve metrics";
    return nullptr;
}

}  // namespace sensorlog::publishing
