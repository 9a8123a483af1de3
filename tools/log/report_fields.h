// A run's figures as named text fields, for a writer that prints records
// of name=value pairs (a follower's run-ended event, for one): every figure
// of the report that lowest/highest/mean do not already say.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/log/report_figures.h"

namespace sensorlog {

using FigureField = std::pair<std::string, std::string>;

// In a fixed order, with names that stay: missing_percent,
// longest_gap_samples, longest_gap_minutes (when received times are known),
// stretches, longest_stretch, crc_errors, in_progress_lines, then for
// pressure_ and temperature_: stddev, drift_per_hour, drift_error_per_hour
// and adev_1min, adev_2min, ... with adev_1min_terms, ...; a figure the run
// cannot give is left out.
std::vector<FigureField> figure_fields(const RunFigures &figures);

}  // namespace sensorlog
