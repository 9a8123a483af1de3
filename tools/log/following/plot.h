// The picture of a followed log: its points are reduced as they come to
// what the picture's width can show (memory does not grow with the log),
// and handed to gnuplot in the script when the picture is drawn. Time runs
// along the received clock time, one line a run; a missing sample leaves a
// gap and a tick of its run's colour at the foot of each panel.
#pragma once

#include <set>
#include <string>

#include "tools/log/following/events.h"
#include "tools/log/picture/reduction.h"
#include "tools/log/picture/script.h"

namespace sensorlog::following {

struct FollowPlotData {
    // width: the picture's, in pixels.
    explicit FollowPlotData(int width);
    picture::PlotReduction lines;  // "seconds pressure temperature colour" rows, broken at a new run and a gap
    picture::PlotReduction ticks;  // "seconds colour" rows, one a missing sample
    long points = 0;
    long missing = 0;
    picture::ValueRange pressure;
    picture::ValueRange temperature;
    text::WallTime first;  // the times of the first and the last point
    text::WallTime last;
    std::set<int> runs;  // run numbers with points (the legend shows the last of them)
};

struct FollowPlotOptions {
    int width = 1200;
    int height = 900;
    std::string log_name;
};

// The script for gnuplot, which writes the PNG on its standard output.
// Expects at least one point.
std::string follow_plot_script(const FollowPlotData &data, const FollowPlotOptions &options);

// The commands of the time axis for points from first to last (seconds
// since 1970): its range, with a little room on both sides, and its labels
// at a round step, so that no two read the same.
std::string time_axis_commands(double first, double last);

// A time as the points rows hold it: seconds since 1970 with milliseconds.
std::string plot_seconds(text::WallTime time);

}  // namespace sensorlog::following
