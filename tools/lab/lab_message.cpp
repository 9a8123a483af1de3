/*
 * Reads one MQTT message into a LabMessage, or gives the reason why it is malformed. read_message
 * splits the topic first, because its last level decides how the payload is read: plain text for
 * state and availability, a JSON object for sample and event. An event's members other than kind
 * and time stay together as JSON text, which field_integer and field_text parse again when one is
 * wanted.
 */
#include "tools/lab/lab_message.h"

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace sensorlab {
namespace {

using json = nlohmann::ordered_json;

// A number given as a JSON number or as the text of one ("1051.12").
std::optional<double> number_of(const json &value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string &text = value.get_ref<const std::string &>();
    // strtod would read an empty text as 0 and leave nothing over, so it has to be refused here.
    if (text.empty()) return std::nullopt;
    char *end = nullptr;
    errno = 0;
    double number = std::strtod(text.c_str(), &end);
    // The whole text must be the number and within range: "12abc" leaves "abc" over, and "1e999"
    // sets errno.
    if (errno != 0 || *end != '\0') return std::nullopt;
    return number;
}

std::optional<long long> integer_of(const json &value) {
    // A JSON 12.0 is a floating-point number and is refused, while the text "12" gives 12.
    if (value.is_number_integer()) return value.get<long long>();
    if (!value.is_string()) return std::nullopt;
    const std::string &text = value.get_ref<const std::string &>();
    if (text.empty()) return std::nullopt;
    char *end = nullptr;
    errno = 0;
    long long number = std::strtoll(text.c_str(), &end, 10);
    // "12.5" stops at the point and is refused, not cut to 12.
    if (errno != 0 || *end != '\0') return std::nullopt;
    return number;
}

// A text member that may be null or absent (empty then); false when it is something else.
bool optional_text(const json &object, const char *name, std::string &into) {
    auto member = object.find(name);
    // into keeps what it held, which is empty for the fresh structures passed here.
    if (member == object.end() || member->is_null()) return true;
    if (!member->is_string()) return false;
    into = member->get<std::string>();
    return true;
}

outcome::Result<LabSample> read_sample(const json &object) {
    // An absent member and an unreadable one both come out as no value, so the test below covers
    // the two cases together.
    auto number = [&](const char *name) -> std::optional<double> {
        auto member = object.find(name);
        return member == object.end() ? std::nullopt : number_of(*member);
    };
    auto integer = [&](const char *name) -> std::optional<long long> {
        auto member = object.find(name);
        return member == object.end() ? std::nullopt : integer_of(*member);
    };
    auto run = integer("run");
    auto number_in_run = integer("sample");
    auto pressure = number("pressure_hpa");
    auto temperature = number("temperature_c");
    if (!run || !number_in_run || !pressure || !temperature)
        return outcome::failure("a sample without its run, sample number, pressure_hpa or temperature_c");
    LabSample sample;
    if (!optional_text(object, "rom", sample.sensor) || !optional_text(object, "port", sample.port) ||
        !optional_text(object, "received", sample.received) || !optional_text(object, "status", sample.status))
        return outcome::failure("a sample whose rom, port, received or status is not a text");
    sample.run = *run;
    sample.sample = *number_in_run;
    sample.pressure_hpa = *pressure;
    sample.temperature_c = *temperature;
    // Every sample is a logging run's: without the measured value the logged one is corrected.
    auto measured = number("pressure_measured_hpa");
    // A measured value that is present but unreadable takes the corrected one as well.
    sample.pressure_measured_hpa = measured ? *measured : *pressure - LOGGING_PRESSURE_OFFSET_HPA;
    return sample;
}

// Takes the object by value because it removes members from it.
outcome::Result<LabEvent> read_event(json object) {
    auto kind = object.find("kind");
    if (kind == object.end() || !kind->is_string() || kind->get_ref<const std::string &>().empty())
        return outcome::failure("an event without its kind");
    LabEvent event;
    event.kind = kind->get<std::string>();
    if (!optional_text(object, "time", event.time)) return outcome::failure("an event whose time is not a text");
    // kind and time have been copied out by now; removing them keeps fields to what the event has
    // besides.
    object.erase("kind");
    object.erase("time");
    event.fields = object.dump();
    return event;
}

// The bench and the last level of topic, when topic is PREFIX/BENCH/LAST.
bool split_topic(const std::string &prefix, const std::string &topic, std::string &bench, std::string &last) {
    // The prefix is compared as a whole and must be followed by a slash, so prefix lab does not
    // take labs/b1/sample.
    if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0 ||
        topic[prefix.size()] != '/')
        return false;
    std::string rest = topic.substr(prefix.size() + 1);
    std::size_t slash = rest.find('/');
    // Exactly two levels may remain: b1/sample passes, while b1, /sample and b1/x/y do not. An
    // empty last level, as in b1/, passes here and is refused by read_message.
    if (slash == std::string::npos || slash == 0 || rest.find('/', slash + 1) != std::string::npos) return false;
    bench = rest.substr(0, slash);
    last = rest.substr(slash + 1);
    return true;
}

}  // namespace

outcome::Result<LabMessage> read_message(const std::string &prefix, const std::string &topic,
                                         const std::string &payload) {
    LabMessage message;
    std::string last;
    const std::string not_a_bench_topic = "a message on " + topic + ", which is not a bench's topic";
    if (!split_topic(prefix, topic, message.bench, last)) return outcome::failure(not_a_bench_topic);
    if (last == "state" || last == "availability") {
        message.topic = last == "state" ? Topic::state : Topic::availability;
        message.text = payload;
        // Up to 64 bytes on one line; an empty payload is malformed too.
        if (payload.empty() || payload.size() > 64 || payload.find_first_of("\r\n") != std::string::npos)
            return outcome::failure("a " + last + " that is not one short line");
        return message;
    }
    if (last != "sample" && last != "event") return outcome::failure(not_a_bench_topic);
    // The false makes a parse error a discarded value instead of an exception, which would
    // otherwise travel from the collector's message callback through libmosquitto's C code.
    json object = json::parse(payload, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return outcome::failure("a " + last + " that is not a JSON object");
    if (last == "sample") {
        message.topic = Topic::sample;
        outcome::Result<LabSample> sample = read_sample(object);
        if (!sample) return outcome::failure(sample.reason());
        message.sample = std::move(*sample);
    } else {
        message.topic = Topic::event;
        outcome::Result<LabEvent> event = read_event(std::move(object));
        if (!event) return outcome::failure(event.reason());
        message.event = std::move(*event);
    }
    return message;
}

std::optional<long long> field_integer(const std::string &fields, const std::string &name) {
    json object = json::parse(fields, nullptr, false);
    // Text that does not parse gives a discarded value, which is no object either, so this one
    // test covers both.
    if (!object.is_object()) return std::nullopt;
    auto member = object.find(name);
    return member == object.end() ? std::nullopt : integer_of(*member);
}

std::string field_text(const std::string &fields, const std::string &name) {
    json object = json::parse(fields, nullptr, false);
    if (!object.is_object()) return {};
    auto member = object.find(name);
    if (member == object.end() || member->is_null()) return {};
    if (member->is_string()) return member->get<std::string>();
    // Other values come back as their JSON text: the number 7 as "7", true as "true". Null counts
    // as absent above.
    return member->dump();
}

}  // namespace sensorlab
