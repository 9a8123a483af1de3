// The one palette of the log tool's runs: a run keeps its colour in every
// picture, plot and page, whichever runs are shown beside it.
#pragma once

#include <string>

namespace sensorlog::text {

// The colour of run number run (1, 2, ...) as "#rrggbb"; runs after the
// tenth take the colours again.
std::string run_colour(int run);

}  // namespace sensorlog::text
