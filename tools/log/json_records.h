// The follower's records as JSON objects, one a line: what --json prints
// and what the broker receives. A sample's fields are those of the table,
// with its time, its sensor and its port; an event's are its kind, its time
// and the fields the events file shows.
#pragma once

#include <string>

#include "tools/log/follow_events.h"

namespace sensorlog {

// {"received":...,"run":..,"sample":..,"pressure_hpa":..,"temperature_c":..,
//  "status":"...","rom":"...","port":"..."}: received, rom and port are
// null when not known; pressure and temperature as printed.
std::string sample_json(const SampleRecord &sample);

// {"kind":"run-started","time":...,<field>:"<value>",...}: time null when
// not known; the field values are texts, as in the events file.
std::string event_json(const Event &event);

}  // namespace sensorlog
