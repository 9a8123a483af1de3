/*
 * Builds the retained configuration messages by which Home Assistant finds a bench.
 * discovery_messages lists the entities in a table, derives an object id for each from the topic
 * prefix, and has entity_config write the JSON. The entities name the same device and the same
 * availability topic, so they appear together and go offline together. Nothing is sent here: the
 * caller gets the messages to publish.
 */
#include "tools/log/publishing/mqtt_discovery.h"

#include <utility>

#include "tools/log/following/events.h"
#include "tools/log/text/json.h"

namespace sensorlog::publishing {
namespace {

struct Entity {
    const char *key;                // the object id's last part
    const char *name;         // shown beside the device's name
    std::string state_topic;
    const char *value_template;  // "" for a payload taken as it is
    const char *unit;            // "" for none
    const char *device_class;    // "" for none
    const char *state_class;     // "" for none
};

// Home Assistant takes only these characters in the object id of a discovery topic; a '/' would
// also add a topic level.
bool is_id_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string entity_config(const Entity &entity, const MqttAddress &address, const std::string &object_id,
                          const std::string &node) {
    text::Json config;
    config["name"] = entity.name;
    config["unique_id"] = object_id;
    config["object_id"] = object_id;
    config["state_topic"] = entity.state_topic;
    // An empty string leaves its key out of the JSON altogether. The fields are dereferenced
    // without a test, so a table row must use "" and not a null pointer.
    if (*entity.value_template) config["value_template"] = entity.value_template;
    if (*entity.unit) config["unit_of_measurement"] = entity.unit;
    if (*entity.device_class) config["device_class"] = entity.device_class;
    if (*entity.state_class) config["state_class"] = entity.state_class;
    // Compared as a std::string because == on two char pointers would compare addresses. The
    // options belong to the "enum" device class and come from STATES, so the list follows the
    // states the follower knows.
    if (std::string(entity.key) == "state") {
        config["options"] = text::Json::array();
        for (following::State state : following::STATES) config["options"].push_back(following::state_name(state));
    }
    config["availability_topic"] = address.availability_topic();
    config["payload_available"] = MQTT_ONLINE;
    config["payload_not_available"] = MQTT_OFFLINE;
    text::Json &device = config["device"];
    // The same identifier in each entity's configuration is what joins them into one device.
    device["identifiers"] = text::Json::array({"sensortest_" + node});
    device["name"] = address.prefix;
    device["model"] = "sensortest bench";
    return text::json_text(config);
}

}  // namespace

std::string discovery_node(const std::string &prefix) {
    std::string node = prefix;
    // Works byte by byte, so a letter that takes two bytes in UTF-8 becomes two '_'.
    for (char &c : node)
        if (!is_id_character(c)) c = '_';
    return node;
}

std::vector<MqttMessage> discovery_messages(const MqttAddress &address, const std::string &discovery_prefix) {
    // Three rows read the sample topic and pick their value with a template, so the names after
    // value_json must match the keys that json::sample_json writes. The missing count and the
    // state have topics of their own with plain payloads. The degree sign is a separate literal
    // because "\xB0C" would be read as one longer hex escape.
    const Entity entities[] = {
        {"pressure", "Pressure", address.sample_topic(), "{{ value_json.pressure_measured_hpa }}", "hPa",
         "atmospheric_pressure", "measurement"},
        {"temperature", "Temperature", address.sample_topic(), "{{ value_json.temperature_c }}", "\xC2\xB0" "C",
         "temperature", "measurement"},
        {"sample", "Sample", address.sample_topic(), "{{ value_json.sample }}", "", "", "measurement"},
        {"missing", "Missing samples", address.missing_topic(), "", "", "", "measurement"},
        {"state", "State", address.state_topic(), "", "", "enum", ""},
    };
    std::string node = discovery_node(address.prefix);
    std::vector<MqttMessage> messages;
    for (const Entity &entity : entities) {
        // The prefix "lab/bench-1" and the key "pressure" give "sensortest_lab_bench-1_pressure".
        // Changing how this is built makes new entities in the dashboard, since it is also the
        // unique_id.
        std::string object_id = "sensortest_" + node + "_" + entity.key;
        std::string topic = discovery_prefix;
        topic += "/sensor/";
        topic += object_id;
        topic += "/config";
        // Retained, so that a dashboard that connects after the tool still receives it.
        messages.push_back({std::move(topic), entity_config(entity, address, object_id, node), true});
    }
    return messages;
}

}  // namespace sensorlog::publishing
