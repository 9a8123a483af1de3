#include "tools/log/json/records.h"

#include <cstdio>
#include <cstdlib>

#include "tools/log/following/follower.h"
#include "tools/log/reading/lines.h"
#include "tools/log/text/json.h"

namespace sensorlog::json {
namespace {

using text::Json;

// A field's value as its type makes it; a value not known (empty) is
// null, and one that is not what its type says is kept as its text, not
// lost. A field no kind declares is a number when it reads as one.
Json field_value(following::FieldType type, const std::string &value) {
    if (value.empty()) return nullptr;
    switch (type) {
    case following::FieldType::text:
    case following::FieldType::time: return value;
    case following::FieldType::yes_no:
        if (value == "yes" || value == "no") return value == "yes";
        return value;
    case following::FieldType::duration:
        if (value == "0s") return 0;  // no time away, which parse_duration refuses as a wait
        if (auto duration = following::parse_duration(value))
            return std::chrono::duration_cast<std::chrono::seconds>(*duration).count();
        return nullptr;
    case following::FieldType::integer:
    case following::FieldType::number: break;
    }
    return text::is_json_number(value) ? text::json_number(value) : Json(value);
}

}  // namespace

std::string measured_pressure_text(std::string_view printed) {
    if (!text::is_json_number(printed)) return "";
    std::size_t point = printed.find('.');
    int decimals = point == std::string_view::npos ? 0 : static_cast<int>(printed.size() - point - 1);
    double measured = std::strtod(std::string(printed).c_str(), nullptr) - reading::LOGGED_PRESSURE_OFFSET;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, measured);
    // Rounding may leave "-0.00", which is no number a reader expects.
    std::string result = text;
    if (result[0] == '-' && std::strtod(text, nullptr) == 0) result.erase(0, 1);
    return result;
}

std::string sample_json(const following::SampleRecord &sample) {
    Json record;
    record["received"] = text::text_or_null(text::iso_time(sample.received));
    record["run"] = sample.run;
    record["sample"] = sample.number;
    record["pressure_hpa"] = text::json_number(sample.pressure_text);
    record["pressure_measured_hpa"] = text::json_number(measured_pressure_text(sample.pressure_text));
    record["temperature_c"] = text::json_number(sample.temperature_text);
    record["status"] = sample.status;
    record["rom"] = text::text_or_null(sample.rom);
    record["port"] = text::text_or_null(sample.port);
    return text::json_text(record);
}

std::string event_json(const following::Event &event) {
    Json record;
    record["kind"] = following::event_name(event.kind);
    record["time"] = text::text_or_null(text::iso_time(event.time));
    for (const following::EventField &field : event.fields) {
        // A field named like the two above would take that member's place.
        if (field.name == "kind" || field.name == "time") continue;
        auto type = following::field_type(event.kind, field.name).value_or(following::FieldType::number);
        // A duration goes out in seconds, named so: "away" becomes "away_s".
        std::string name = type == following::FieldType::duration ? field.name + "_s" : field.name;
        record[name] = field_value(type, field.value);
    }
    return text::json_text(record);
}

}  // namespace sensorlog::json
