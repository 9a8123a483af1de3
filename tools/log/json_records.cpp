/*
 * Builds one JSON object from a sample or an event, adding members in a fixed order and returning
 * the text without a line end. Both share text_or_null(), which turns an empty text into null.
 */
#include "tools/log/json_records.h"

#include "tools/log/json_text.h"

namespace sensorlog {
namespace {

JsonObject &text_or_null(JsonObject &object, std::string_view key, const std::string &value) {
    return value.empty() ? object.null(key) : object.text(key, value);
}

}  // namespace

std::string sample_json(const SampleRecord &sample) {
    JsonObject object;
    text_or_null(object, "received", iso_time(sample.received));
    // Pressure and temperature go in as the log's own text, not as converted values, so rounding
    // cannot change their digits.
    object.integer("run", sample.run)
        .integer("sample", sample.number)
        .number("pressure_hpa", sample.pressure_text)
        .number("temperature_c", sample.temperature_text)
        .text("status", sample.status);
    text_or_null(object, "rom", sample.rom);
    text_or_null(object, "port", sample.port);
    return object.str();
}

std::string event_json(const Event &event) {
    JsonObject object;
    object.text("kind", event_name(event.kind));
    text_or_null(object, "time", iso_time(event.time));
    // Fields follow in the order they were added to the event, with counts as texts too, such as
    // "2".
    for (const EventField &field : event.fields) {
        // A field named like the two above would make a second member of that name.
        if (field.name == "kind" || field.name == "time") continue;
        object.text(field.name, field.value);
    }
    return object.str();
}

}  // namespace sensorlog
