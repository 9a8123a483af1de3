/*
 * Builds the gnuplot script that draws pressure and temperature as two panels, one above the
 * other, over the same time axis. follow_plot_script first writes the reduced points as inline
 * data blocks, then the settings both panels share, and then calls write_panel once for each. The
 * blocks have to come before the plot commands that name them, and both panels read the same ones.
 */
#include "tools/log/following/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "tools/log/text/axis_step.h"
#include "tools/log/picture/script.h"
#include "tools/log/text/run_colour.h"

namespace sensorlog::following {
namespace {

constexpr std::size_t RUNS_IN_LEGEND = 8;
constexpr double TIME_LABELS = 7;  // about
// One millisecond, the finest step that plot_seconds can write.
constexpr double FIRST_BIN_SECONDS = 0.001;

// column is the panel's value column in $points; column 1 holds the time and column 4 the colour.
// values points into the caller's FollowPlotData, which must outlive the panel.
struct Panel {
    int column;
    const picture::ValueRange *values;
    picture::PanelText text;
};

// Writes a single plot command: each further series starts with a comma and a continued line, and
// the last newline ends the command.
void write_panel(std::ostream &out, const FollowPlotData &data, const Panel &panel) {
    picture::PanelRange range = picture::panel_range(panel.values->low, panel.values->high);
    out << "set title " << picture::gnuplot_quoted(panel.text.title) << "\nset ylabel "
        << picture::gnuplot_quoted(panel.text.ylabel) << '\n';
    out << picture::y_axis_commands(range);
    out << "plot $points using 1:" << panel.column
        << ":4 with linespoints lw 2 pt 7 ps 0.3 lc rgb variable notitle";
    // Each missing sample is a vector from the tick's foot, 0 wide and one tick height tall. The
    // condition matches the one that defines $missing.
    if (data.missing > 0)
        out << ", \\\n     $missing using 1:(" << picture::gnuplot_decimal(range.tick_foot())
            << "):(0):(" << picture::gnuplot_decimal(range.tick_height())
            << "):2 with vectors nohead lw 1 lc rgb variable notitle";
    // The legend: the last runs' colours.
    std::size_t skip = data.runs.size() > RUNS_IN_LEGEND ? data.runs.size() - RUNS_IN_LEGEND : 0;
    // With 10 runs skip starts at 2, so runs 3 to 10 of the list get an entry.
    for (int run : data.runs) {
        if (skip > 0) {
            skip--;
            continue;
        }
        out << ", \\\n     keyentry with lines lw 2 lc rgb " << picture::gnuplot_quoted(text::run_colour(run)) << " title "
            << picture::gnuplot_quoted("run " + std::to_string(run));
    }
    if (data.missing > 0) out << ", \\\n     keyentry with vectors nohead lc rgb '#495057' title 'missing (ticks)'";
    out << '\n';
}

}  // namespace

// Whole-number arithmetic, with the milliseconds padded to three digits: 12005 ms gives "12.005",
// where unpadded it would read "12.5".
std::string plot_seconds(text::WallTime time) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

FollowPlotData::FollowPlotData(int width)
    : lines(static_cast<std::size_t>(width), FIRST_BIN_SECONDS),
      ticks(static_cast<std::size_t>(width), FIRST_BIN_SECONDS) {}

// The padding is 2% of the span but at least one second, so a single instant still gets a range of
// two seconds. From 1200 to 1800 the padding is 12 and the axis runs from 1188 to 1812.
std::string time_axis_commands(double first, double last) {
    // A little room on both sides, so that samples that came at once still stand apart from the frame.
    double pad = std::max(1.0, (last - first) * 0.02);
    double low = first - pad, high = last + pad;
    text::TimeStep labels = text::time_step(high - low, TIME_LABELS);
    // Ticks at whole multiples of the step: whole minutes, hours, days (UTC).
    double step = static_cast<double>(labels.seconds);
    std::ostringstream out;
    out << "set xrange ['" << picture::gnuplot_decimal(low) << "':'" << picture::gnuplot_decimal(high) << "']\n";
    // The first multiple of the step inside the axis: with low 1188 and a step of 120, ceil(9.9) *
    // 120 = 1200.
    out << "set xtics '" << static_cast<long long>(std::ceil(low / step) * step) << "', " << labels.seconds << '\n';
    out << "set format x \"" << labels.format << "\"\n";
    return out.str();
}

std::string follow_plot_script(const FollowPlotData &data, const FollowPlotOptions &options) {
    std::ostringstream out;
    out << "set encoding utf8\n";
    out << "$points << EOD\n";
    data.lines.write_rows(out);
    out << "EOD\n";
    if (data.missing > 0) {
        out << "$missing << EOD\n";
        data.ticks.write_rows(out);
        out << "EOD\n";
    }
    // noenhanced keeps characters such as '_' in the log's name from being read as markup.
    out << "set terminal pngcairo size " << options.width << ',' << options.height << " noenhanced font 'Sans,10'\n";
    out << "set multiplot layout 2,1 title " << picture::gnuplot_quoted("sensortest logging runs as received: " + options.log_name)
        << '\n';
    out << "set grid\nset key outside right top\nset lmargin 12\n";
    // Must come before the axis commands, whose quoted times gnuplot reads by this format.
    out << "set xdata time\nset timefmt '%s'\n";
    out << "set xlabel 'time received (UTC)'\n";
    out << time_axis_commands(std::stod(plot_seconds(data.first)), std::stod(plot_seconds(data.last)));
    write_panel(out, data, {2, &data.pressure, picture::pressure_panel()});
    write_panel(out, data, {3, &data.temperature, picture::temperature_panel()});
    out << "unset multiplot\n";
    return out.str();
}

}  // namespace sensorlog::following
