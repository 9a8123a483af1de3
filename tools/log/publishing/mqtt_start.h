// What the command line says about a broker, and the sink that publishes the
// follower's records to it. Builds without an MQTT client library (the
// Windows build) answer that they cannot publish.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tools/log/following/events.h"

namespace sensorlog::publishing {

struct MqttOptions {
    std::string url;        // empty: no broker
    std::string ca_file;    // --mqtt-ca
    std::string auth_file;  // --mqtt-auth
    std::string discovery_prefix;  // --mqtt-discovery: where discovery messages go; empty: none
    // The follower's --out: its log.txt holds what waits for the broker; empty: memory does.
    std::string folder;
    std::chrono::milliseconds stall{3 * 60 * 1000};  // the follower's --stall
    std::string limits_path;                          // the follower's --limits; empty: none
};

// Starts publishing to the broker the options name: the sink, or nothing
// with the reason in problem (a URL, a login or a CA file that cannot be
// used, or no client in this build). say receives the publisher's notices,
// on the follower's thread. Says nothing secret.
std::unique_ptr<following::FollowSink> start_mqtt_sink(const MqttOptions &options,
                                            const std::function<void(const std::string &)> &say, std::string &problem);

}  // namespace sensorlog::publishing
