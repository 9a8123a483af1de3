// A run's figures as named text fields, for a writer that prints records
// of name=value pairs (a follower's run-ended event, for one): every figure
// of the report that lowest/highest/mean do not already say.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/log/report/figures.h"
#include "tools/log/reading/run_record.h"

namespace sensorlog::report {

using FigureField = std::pair<std::string, std::string>;

// In a fixed order, with names that stay: missing_percent,
// longest_gap_samples, longest_gap_minutes (when received times are known),
// stretches, longest_stretch, crc_errors, in_progress_lines, then for
// pressure_ and temperature_: stddev, drift_per_hour, drift_error_per_hour
// and adev_1min, adev_2min, ... with adev_1min_terms, ...; a figure the run
// cannot give is left out.
std::vector<FigureField> figure_fields(const RunFigures &figures);

// The run's record: sensor, port, started, ended (ISO 8601 UTC, "" when not
// known), outages (how many), then for each outage N from 1: outage_N_lost,
// outage_N_back (times, "" when not known or not back), outage_N_from_sample,
// outage_N_samples_lost ("" when not known) and, when the program gave one,
// outage_N_reason.
std::vector<FigureField> record_fields(const reading::RunRecord &record);

}  // namespace sensorlog::report
