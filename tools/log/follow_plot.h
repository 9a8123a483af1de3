// The picture of a followed log: its points are kept in files of the
// output folder as they come (memory does not grow with the log), and
// gnuplot reads them when the picture is drawn. Time runs along the
// received clock time, one line a run; a missing sample leaves a gap and a
// tick of its run's colour at the foot of each panel.
#pragma once

#include <set>
#include <string>

#include "tools/log/follow_events.h"
#include "tools/log/run_summary.h"

namespace sensorlog {

struct FollowPlotData {
    std::string points_path;   // "seconds pressure temperature colour" rows; a blank row breaks the line
    std::string missing_path;  // "seconds colour" rows, one a missing sample
    long points = 0;
    long missing = 0;
    Spread pressure;
    Spread temperature;
    WallTime first;  // the times of the first and the last point
    WallTime last;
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

// A time as the points files hold it: seconds since 1970 with milliseconds.
std::string plot_seconds(WallTime time);

}  // namespace sensorlog
