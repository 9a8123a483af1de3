/*
 * Answers any request to publish with no sink and a reason in problem that points to the Linux
 * build, whatever the options say.
 */
#include "tools/log/publishing/mqtt_start.h"

namespace sensorlog::publishing {

std::unique_ptr<following::FollowSink> start_mqtt_sink(const MqttOptions & /*options*/,
                                            const std::function<void(const std::string &)> & /*say*/, std::string &problem) {
    problem = "--mqtt: this build of sensortest-log has no MQTT client; follow the log with the Linux build "
              "to publish it";
    return nullptr;
}

}  // namespace sensorlog::publishing
