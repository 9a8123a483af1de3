// The follower's records as JSON objects, one a line: what --json prints
// and what the broker receives. A sample's fields are those of the table,
// with its time, its sensor, its port and its measured pressure; an
// event's are its kind, its time and the fields the events file shows,
// each as a JSON value of the type its kind declares for it.
#pragma once

#include <string>
#include <string_view>

#include "tools/log/following/events.h"

namespace sensorlog::json {

// {"received":...,"run":..,"sample":..,"pressure_hpa":..,"pressure_measured_hpa":..,
//  "temperature_c":..,"status":"...","rom":"...","port":"..."}: received, rom
// and port are null when not known; pressure_hpa and temperature_c as
// printed, pressure_measured_hpa the printed pressure less the logging
// offset, with as many decimals.
std::string sample_json(const following::SampleRecord &sample);

// The measured pressure of a logging line's printed one ("1051.12" gives
// "1013.28"), with the printed decimals; "" when text is not a number.
std::string measured_pressure_text(std::string_view printed);

// {"kind":"run-started","time":...,<field>:<value>,...}: time null when not
// known. Each field as the type its kind declares (following::event_fields):
// counts and figures as numbers, yes/no as true/false, times as ISO 8601
// UTC texts, durations in seconds under the field's name with "_s" ("away"
// becomes "away_s"), names and reasons as texts; a value not known (empty)
// is null.
std::string event_json(const following::Event &event);

}  // namespace sensorlog::json
