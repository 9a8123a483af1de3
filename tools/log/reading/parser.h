// Reads a saved sensortest log: the logging samples it holds, grouped into
// logging runs, and the lines that looked like samples but could not be read.
#pragma once

#include <string_view>
#include <vector>

#include "tools/log/reading/lines.h"

namespace sensorlog::reading {

struct Log {
    std::vector<Sample> samples;  // in the order of the log
    std::vector<Run> runs;
    std::vector<SkippedLine> skipped;  // lines that are not lines the program prints
};

// Reads a whole log with a LogReader (lines.h) and keeps all it tells.
Log parse_log(std::string_view text);

}  // namespace sensorlog::reading
