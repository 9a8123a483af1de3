// The retained discovery messages that let a home-automation dashboard
// find a bench by itself (Home Assistant's MQTT discovery): the bench as one
// device, named by its topic prefix, with its entities (the pressure as
// measured, the temperature, the sample number, the run's missing samples,
// the state), each with the bench's availability.
#pragma once

#include <string>
#include <vector>

#include "tools/log/publishing/mqtt_address.h"
#include "tools/log/publishing/mqtt_queue.h"

namespace sensorlog::publishing {

constexpr const char *DEFAULT_DISCOVERY_PREFIX = "homeassistant";

// The device's name as entity identifiers take it: the topic prefix with
// every character but letters, digits, '_' and '-' as '_' ("lab/bench-1"
// gives "lab_bench-1").
std::string discovery_node(const std::string &prefix);

// One message a entity, on <discovery_prefix>/sensor/<object_id>/config.
std::vector<MqttMessage> discovery_messages(const MqttAddress &address, const std::string &discovery_prefix);

}  // namespace sensorlog::publishing
