// What a bench publishes, as the collector reads it: a sample, an event, its
// state or its availability, from PREFIX/BENCH/sample, .../event, .../state
// and .../availability. The follower's payloads are read in both of their
// forms: every field a text (numbers and yes/no as strings) and typed
// (numbers as numbers, true/false).
#pragma once

#include <optional>
#include <string>

#include "outcome/outcome.h"

namespace sensorlab {

// A logging run's pressure is printed 37.84 hPa above the measured value.
constexpr double LOGGING_PRESSURE_OFFSET_HPA = 37.84;

struct LabSample {
    std::string sensor;    // the ROM number; empty when the follower saw none
    std::string port;
    std::string received;  // ISO 8601 UTC; empty when not known
    long long run = 0;
    long long sample = 0;
    double pressure_hpa = 0;           // as logged
    double pressure_measured_hpa = 0;  // as measured
    double temperature_c = 0;
    std::string status;
};

struct LabEvent {
    std::string kind;    // "run-started", "run-ended", ...
    std::string time;    // ISO 8601 UTC; empty when not known
    std::string fields;  // every other member, as one JSON object
};

enum class Topic { sample, event, state, availability };

struct LabMessage {
    std::string bench;  // the topic level below the prefix
    Topic topic = Topic::state;
    LabSample sample;
    LabEvent event;
    std::string text;  // the state or the availability
};

// The message on topic (under prefix), or the reason it is none: the topic
// is not one the collector reads, or the payload is not whole.
outcome::Result<LabMessage> read_message(const std::string &prefix, const std::string &topic,
                                         const std::string &payload);

// A member of an event's fields as an integer, given as a number or as the
// text of one; nothing when absent or not an integer.
std::optional<long long> field_integer(const std::string &fields, const std::string &name);
// A member as text: a string as it is, a number or true/false as JSON writes it.
std::string field_text(const std::string &fields, const std::string &name);

}  // namespace sensorlab
