/*
 * Writes the gnuplot script for two panels, pressure above temperature, over one time range. The
 * points stay in their files; the script holds only paths, ranges and legend entries.
 * follow_plot_script makes the settings both panels share, then write_panel adds each panel's axis
 * and plot command.
 */
#include "tools/log/follow_plot.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tools/log/plot_script.h"

namespace sensorlog {
namespace {

constexpr std::size_t RUNS_IN_LEGEND = 8;

struct Panel {
    int column;
    const Spread *values;
    const char *title;
    const char *ylabel;
};

// Everything from "plot" to the last newline is one gnuplot command, so each further element must
// begin with a comma and a continued line.
void write_panel(std::ostream &out, const FollowPlotData &data, const Panel &panel) {
    PanelRange range = panel_range(panel.values->lowest, panel.values->highest);
    out << "set title " << gnuplot_quoted(panel.title) << "\nset ylabel " << gnuplot_quoted(panel.ylabel) << '\n';
    out << y_axis_commands(range);
    out << "plot " << gnuplot_quoted(data.points_path) << " using 1:" << panel.column
        << ":4 with linespoints lw 2 pt 7 ps 0.3 lc rgb variable notitle";
    // Each tick is a headless vector from the foot of the panel, with no width and the tick's
    // height; column 2 of the file gives its colour.
    if (data.missing > 0)
        out << ", \\\n     " << gnuplot_quoted(data.missing_path) << " using 1:(" << gnuplot_decimal(range.tick_foot())
            << "):(0):(" << gnuplot_decimal(range.tick_height())
            << "):2 with vectors nohead lw 1 lc rgb variable notitle";
    // The legend: the last runs' colours.
    std::size_t skip = data.runs.size() > RUNS_IN_LEGEND ? data.runs.size() - RUNS_IN_LEGEND : 0;
    // The set is in ascending order, so skipping from the front keeps the highest run numbers: of
    // 11 runs, 3 are skipped and 8 shown.
    for (int run : data.runs) {
        if (skip > 0) {
            skip--;
            continue;
        }
        out << ", \\\n     keyentry with lines lw 2 lc rgb " << gnuplot_quoted(run_colour(run)) << " title "
            << gnuplot_quoted("run " + std::to_string(run));
    }
    if (data.missing > 0) out << ", \\\n     keyentry with vectors nohead lc rgb '#495057' title 'missing (ticks)'";
    out << '\n';
}

}  // namespace

// Splits whole milliseconds, so no floating-point rounding enters; the zero padding matters, as
// 1005 ms must become "1.005" and not "1.5".
std::string plot_seconds(WallTime time) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

std::string follow_plot_script(const FollowPlotData &data, const FollowPlotOptions &options) {
    std::ostringstream out;
    out << "set encoding utf8\n";
    // noenhanced keeps characters such as _ and ^ in a log name from being read as formatting.
    out << "set terminal pngcairo size " << options.width << ',' << options.height << " noenhanced font 'Sans,10'\n";
    out << "set multiplot layout 2,1 title " << gnuplot_quoted("sensortest logging runs as received: " + options.log_name)
        << '\n';
    out << "set grid\nset key outside right top\nset lmargin 12\n";
    // Seconds on the axis when the points span less than an hour.
    bool short_span = data.last - data.first < std::chrono::hours(1);
    out << "set xdata time\nset timefmt '%s'\nset format x \"" << (short_span ? "%H:%M:%S" : "%H:%M")
        << "\\n%d %b\"\n";
    out << "set xlabel 'time received (UTC)'\n";
    // A little room on both sides, so that samples that came at once still stand apart from the frame.
    double first = std::stod(plot_seconds(data.first)), last = std::stod(plot_seconds(data.last));
    // The pad is 2 % of the span but at least a second, so a single point still gets a range two
    // seconds wide.
    double pad = std::max(1.0, (last - first) * 0.02);
    out << "set xrange ['" << gnuplot_decimal(first - pad) << "':'" << gnuplot_decimal(last + pad) << "']\n";
    write_panel(out, data, {2, &data.pressure, "Pressure (as logged: measured value + 37.84 hPa)", "pressure (hPa)"});
    // The literal is split before the C because C is a hex digit and would be taken into the \xB0
    // escape.
    write_panel(out, data, {3, &data.temperature, "Temperature", "temperature (\xC2\xB0" "C)"});
    out << "unset multiplot\n";
    return out.str();
}

}  // namespace sensorlog
