// The gnuplot commands, data included, that draw a log as a PNG: pressure
// over time above, temperature over time below, one line per logging run.
#pragma once

#include <algorithm>
#include <limits>
#include <string>

#include "tools/log/reading/parser.h"

namespace sensorlog::picture {

struct PlotOptions {
    int width = 1200;         // pixels
    int height = 900;
    std::string log_name;  // shown in the title
};

// The whole script, to be fed to gnuplot on its standard input; it writes
// the PNG to gnuplot's standard output. Missing
// samples leave gaps in their run's line and a tick at the foot of each
// panel. Expects a log with at least one sample.
std::string plot_script(const reading::Log &log, const PlotOptions &options);

// The lowest and highest of one quantity's values.
struct ValueRange {
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();

    void add(double value) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
};

// What a panel says of its quantity, in the saved log's picture and the followed one alike.
struct PanelText {
    std::string title;
    std::string ylabel;
};
// The pressure as logged (the measured value plus the program's offset), and the temperature.
PanelText pressure_panel();
PanelText temperature_panel();

// A panel's y range: the values with room above, and room below for the
// ticks of the missing samples; values that never move get a span of 1.
struct PanelRange {
    double low = 0;
    double high = 1;
    double span() const { return high - low; }
    // Where the ticks of the missing samples stand, and how tall they are.
    double tick_foot() const;
    double tick_height() const;
};
PanelRange panel_range(double lowest, double highest);

// The commands that set a panel's y axis: its range, labels at a round step
// (1, 2 or 5 times a power of ten) and as many decimals as the step needs,
// so that no two labels read the same however little the values move.
std::string y_axis_commands(const PanelRange &range);

// A text as a gnuplot single-quoted string; control characters become '?'.
std::string gnuplot_quoted(const std::string &text);
// A number with four decimals, whatever the locale.
std::string gnuplot_decimal(double value);

}  // namespace sensorlog::picture
