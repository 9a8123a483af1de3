/*
 * Picks a run's colour from a fixed palette by its number alone.
 */
#include "tools/log/text/run_colour.h"

#include <array>

namespace sensorlog::text {
namespace {

constexpr std::array<const char *, 10> RUN_COLOURS = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e",
                                                      "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};

}  // namespace

// Run 1 takes index 0, and run 11 gives 10 % 10 = 0 again.
std::string run_colour(int run) { return RUN_COLOURS[static_cast<std::size_t>(run - 1) % RUN_COLOURS.size()]; }

}  // namespace sensorlog::text
