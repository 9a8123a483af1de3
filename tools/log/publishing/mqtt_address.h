// Where the log tool publishes: a broker named by mqtt://host[:port]/PREFIX
// (or mqtts:// for TLS), and the topics under PREFIX.
#pragma once

#include <string>

#include "outcome/outcome.h"

namespace sensorlog::publishing {

constexpr int MQTT_PORT = 1883;
constexpr int MQTTS_PORT = 8883;
// The availability's two values.
constexpr const char *MQTT_ONLINE = "online";
constexpr const char *MQTT_OFFLINE = "offline";

struct MqttAddress {
    bool tls = false;
    std::string host;  // a name, an IPv4 address or an IPv6 address without its brackets
    int port = MQTT_PORT;
    std::string prefix;  // one or more topic levels, no wildcards, no leading or trailing '/'

    std::string sample_topic() const { return prefix + "/sample"; }
    std::string event_topic() const { return prefix + "/event"; }
    std::string state_topic() const { return prefix + "/state"; }
    // "online" while the tool publishes, "offline" once it has ended or vanished.
    std::string availability_topic() const { return prefix + "/availability"; }
    // The samples the current run has missed so far, a number.
    std::string missing_topic() const { return prefix + "/missing"; }
    // host:port as a message names the broker ([host]:port for IPv6).
    std::string shown() const;
};

// Reads a broker URL: its address, or what is wrong with it, which never
// repeats a user name or password from the URL.
outcome::Result<MqttAddress> parse_mqtt_url(const std::string &url);

}  // namespace sensorlog::publishing
