#include "tools/log/json/records.h"

#include <cstdio>
#include <cstdlib>

#include "app/report.h"
#include "tools/log/following/follower.h"
#include "tools/log/json/text.h"

namespace sensorlog::json {
namespace {

JsonObject &text_or_null(JsonObject &object, std::string_view key, const std::string &value) {
    return value.empty() ? object.null(key) : object.text(key, value);
}

enum class FieldType { number, text, time, boolean, duration };

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view listed : names)
        if (name == listed) return true;
    return false;
}

// An outage's fields are named outage_N_lost, outage_N_back, ...: the part
// after the number says what the field is.
std::string_view without_outage_number(std::string_view name) {
    constexpr std::string_view OUTAGE = "outage_";
    if (name.substr(0, OUTAGE.size()) != OUTAGE) return name;
    std::size_t at = OUTAGE.size();
    std::size_t digits = at;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') digits++;
    if (digits == at || digits >= name.size() || name[digits] != '_') return name;
    return name.substr(digits + 1);
}

// What kind of value an event's field holds, by its name; every other
// field is a count or a figure.
FieldType field_type(std::string_view full_name) {
    std::string_view name = without_outage_number(full_name);
    if (is_one_of(name, {"log", "from", "port", "rom", "sensor", "reason", "file", "broker", "limit", "figure",
                         "allowed"}))
        return FieldType::text;
    // "lost" and "back" only as an outage's times; "samples_lost" stays a count.
    if (is_one_of(name, {"since", "started", "ended"}) ||
        (name != full_name && is_one_of(name, {"lost", "back"})))
        return FieldType::time;
    if (name == "complete") return FieldType::boolean;
    if (is_one_of(name, {"away", "after", "for"})) return FieldType::duration;
    return FieldType::number;
}

void add_field(JsonObject &object, const following::EventField &field) {
    const std::string &value = field.value;
    switch (field_type(field.name)) {
    case FieldType::text:
    case FieldType::time:
        text_or_null(object, field.name, value);
        return;
    case FieldType::boolean:
        if (value == "yes" || value == "no") {
            object.boolean(field.name, value == "yes");
        } else {
            text_or_null(object, field.name, value);
        }
        return;
    case FieldType::duration: {
        std::string name = field.name + "_s";
        if (value == "0s") {
            object.integer(name, 0);
        } else if (auto duration = following::parse_duration(value)) {
            object.integer(name, std::chrono::duration_cast<std::chrono::seconds>(*duration).count());
        } else {
            object.null(name);
        }
        return;
    }
    case FieldType::number:
        // A value that is no number is kept as the text it is, not lost.
        if (value.empty()) {
            object.null(field.name);
        } else if (is_json_number(value)) {
            object.number(field.name, value);
        } else {
            object.text(field.name, value);
        }
        return;
    }
}

}  // namespace

std::string measured_pressure_text(std::string_view printed) {
    if (!is_json_number(printed)) return "";
    std::size_t point = printed.find('.');
    int decimals = point == std::string_view::npos ? 0 : static_cast<int>(printed.size() - point - 1);
    double measured = std::strtod(std::string(printed).c_str(), nullptr) - LOG_PRESSURE_OFFSET;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, measured);
    // Rounding may leave "-0.00", which is no number a reader expects.
    std::string result = text;
    if (result[0] == '-' && std::strtod(text, nullptr) == 0) result.erase(0, 1);
    return result;
}

std::string sample_json(const following::SampleRecord &sample) {
    JsonObject object;
    text_or_null(object, "received", text::iso_time(sample.received));
    object.integer("run", sample.run)
        .integer("sample", sample.number)
        .number("pressure_hpa", sample.pressure_text)
        .number("pressure_measured_hpa", measured_pressure_text(sample.pressure_text))
        .number("temperature_c", sample.temperature_text)
        .text("status", sample.status);
    text_or_null(object, "rom", sample.rom);
    text_or_null(object, "port", sample.port);
    return object.str();
}

std::string event_json(const following::Event &event) {
    JsonObject object;
    object.text("kind", following::event_name(event.kind));
    text_or_null(object, "time", text::iso_time(event.time));
    for (const following::EventField &field : event.fields) {
        // A field named like the two above would make a second member of that name.
        if (field.name == "kind" || field.name == "time") continue;
        add_field(object, field);
    }
    return object.str();
}

}  // namespace sensorlog::json
