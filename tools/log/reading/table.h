// The table of logging samples, as CSV.
#pragma once

#include <string>

#include "tools/log/reading/parser.h"

namespace sensorlog::reading {

// The header line and one line per sample, each ending in "\n": run, sample
// number, minute of the run, pressure and temperature as printed, and the
// status texts as one field.
std::string csv_table(const Log &log);
// The header line of the table, and the line of one sample.
std::string csv_header();
std::string csv_row(const Sample &sample);

// A CSV field, quoted when it holds a comma, a quote or a line end.
std::string csv_field(const std::string &text);

}  // namespace sensorlog::reading
