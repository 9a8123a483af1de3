#include "tools/log/picture/script.h"

#include <algorithm>
#include <iomanip>
#include <limits>
#include <sstream>
#include <vector>

#include "tools/log/text/axis_step.h"
#include "tools/log/text/figure.h"
#include "tools/log/picture/reduction.h"
#include "tools/log/text/run_colour.h"

namespace sensorlog::picture {
namespace {

constexpr double MINUTES_PER_HOUR = 60.0;

// Room in a panel's y range below the values, where the ticks of the
// missing samples stand, and above them; as parts of the values' span.
constexpr double ROOM_BELOW = 0.14;
constexpr double ROOM_ABOVE = 0.06;
constexpr double TICK_FOOT = 0.02;    // of the whole range, above its bottom
constexpr double TICK_HEIGHT = 0.06;  // of the whole range
constexpr double LABELS_PER_AXIS = 6;  // about

using RunSamples = std::vector<const reading::Sample *>;

std::string hours(int minute) { return gnuplot_decimal(minute / MINUTES_PER_HOUR); }

// The samples of every run, in log order: element i holds run i + 1's.
std::vector<RunSamples> samples_by_run(const reading::Log &log) {
    std::vector<RunSamples> runs(log.runs.size());
    for (const reading::Sample &sample : log.samples) runs[static_cast<std::size_t>(sample.run - 1)].push_back(&sample);
    return runs;
}

// The bins of each run's reduction: the picture's width shared out among
// the runs drawn over each other, within bounds.
constexpr std::size_t FEWEST_BINS = 8;
constexpr double FIRST_BIN_HOURS = 1 / MINUTES_PER_HOUR;

std::size_t bins_per_run(const PlotOptions &options, std::size_t runs) {
    std::size_t most = 2 * static_cast<std::size_t>(options.width);
    return std::clamp(most / std::max<std::size_t>(runs, 1), FEWEST_BINS, most);
}

PlotRow sample_row(const reading::Sample &sample) {
    return {sample.number / MINUTES_PER_HOUR,
            {sample.pressure, sample.temperature},
            hours(sample.number) + ' ' + sample.pressure_text + ' ' + sample.temperature_text};
}

// What is drawn of a run, reduced to what the picture's width can show:
// its line, hours, pressure and temperature a row and broken where samples
// are missing; its samples with missing neighbours on both sides, which a
// line cannot show, drawn as points; and its missing samples' ticks.
struct RunPoints {
    PlotReduction line;
    PlotReduction lone;
    PlotReduction missing;

    explicit RunPoints(std::size_t bins)
        : line(bins, FIRST_BIN_HOURS), lone(bins, FIRST_BIN_HOURS), missing(bins, FIRST_BIN_HOURS) {}
};

RunPoints run_points(const RunSamples &samples, const reading::Run &run, std::size_t bins) {
    RunPoints points(bins);
    for (std::size_t i = 0; i < samples.size(); i++) {
        bool joined_before = i > 0 && samples[i - 1]->number + 1 == samples[i]->number;
        bool joined_after = i + 1 < samples.size() && samples[i]->number + 1 == samples[i + 1]->number;
        points.line.add(sample_row(*samples[i]), !joined_before);
        if (!joined_before && !joined_after) points.lone.add(sample_row(*samples[i]), true);
    }
    for (int missing : run.missing) points.missing.add({missing / MINUTES_PER_HOUR, {}, hours(missing)}, true);
    return points;
}

// Named data in the script itself; empty rows give no block, as gnuplot
// warns about plotting one.
void write_datablock(std::ostream &out, const std::string &name, int run, const PlotReduction &rows) {
    if (rows.empty()) return;
    out << '$' << name << run << " << EOD\n";
    rows.write_rows(out);
    out << "EOD\n";
}

std::string run_title(const reading::Run &run) {
    std::ostringstream out;
    out << "run " << run.number << ": " << run.samples << " samples" << (run.finished ? "" : " so far");
    return out.str();
}

std::string missing_title(const reading::Run &run) {
    std::ostringstream out;
    out << "run " << run.number << ": " << run.missing.size() << " missing (ticks)";
    return out.str();
}

struct Panel {
    int column;  // 2: pressure, 3: temperature
    PanelRange range;
    PanelText text;
};

// The plot command of one panel: a line, lone points and ticks per run.
void write_panel(std::ostream &out, const reading::Log &log, const std::vector<bool> &has_lone, const Panel &panel) {
    const PanelRange &range = panel.range;
    out << "set title " << gnuplot_quoted(panel.text.title) << "\nset ylabel " << gnuplot_quoted(panel.text.ylabel)
        << '\n';
    out << y_axis_commands(range);
    std::string tick =
        "(" + gnuplot_decimal(range.tick_foot()) + "):(0):(" + gnuplot_decimal(range.tick_height()) + ")";
    const char *separator = "plot ";
    for (const reading::Run &run : log.runs) {
        std::string colour = " lc rgb " + gnuplot_quoted(text::run_colour(run.number));
        out << separator << "$run" << run.number << " using 1:" << panel.column << " with lines lw 2" << colour
            << " title " << gnuplot_quoted(run_title(run));
        separator = ", \\\n     ";
        if (has_lone[static_cast<std::size_t>(run.number - 1)])
            out << separator << "$lone" << run.number << " using 1:" << panel.column << " with points pt 7 ps 0.5"
                << colour << " notitle";
        if (!run.missing.empty())
            out << separator << "$missing" << run.number << " using 1:" << tick << " with vectors nohead lw 1"
                << colour << " title " << gnuplot_quoted(missing_title(run));
    }
    out << '\n';
}

}  // namespace

double PanelRange::tick_foot() const { return low + TICK_FOOT * span(); }
double PanelRange::tick_height() const { return TICK_HEIGHT * span(); }

PanelText pressure_panel() {
    return {"Pressure (as logged: measured value + " + text::fixed_text(reading::LOGGED_PRESSURE_OFFSET, 2) + " hPa)",
            "pressure (hPa)"};
}

PanelText temperature_panel() { return {"Temperature", "temperature (\xC2\xB0" "C)"}; }

PanelRange panel_range(double lowest, double highest) {
    double span = highest > lowest ? highest - lowest : 1;
    return {lowest - ROOM_BELOW * span, highest + ROOM_ABOVE * span};
}

std::string y_axis_commands(const PanelRange &range) {
    text::AxisStep labels = text::axis_step(range.span(), LABELS_PER_AXIS);
    std::ostringstream out;
    out << "set yrange [" << gnuplot_decimal(range.low) << ':' << gnuplot_decimal(range.high) << "]\n";
    out << "set ytics " << std::fixed << std::setprecision(labels.decimals) << labels.step << "\nset format y '%."
        << labels.decimals << "f'\n";
    return out.str();
}

// A text as a gnuplot single-quoted string, where only a doubled quote is
// special; control characters, which would end the command, become '?'.
std::string gnuplot_quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "''";
        else if (static_cast<unsigned char>(c) < 0x20)
            out += '?';
        else
            out += c;
    }
    out += '\'';
    return out;
}

// A number with four decimals, whatever the locale.
std::string gnuplot_decimal(double value) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(4) << value;
    return out.str();
}

std::string plot_script(const reading::Log &log, const PlotOptions &options) {
    std::ostringstream out;
    out << "set encoding utf8\n";
    out << "set terminal pngcairo size " << options.width << ',' << options.height << " noenhanced font 'Sans,10'\n";

    ValueRange pressure, temperature;
    for (const reading::Sample &sample : log.samples) {
        pressure.add(sample.pressure);
        temperature.add(sample.temperature);
    }
    int last_minute = 0;
    std::vector<RunSamples> by_run = samples_by_run(log);
    std::vector<bool> has_lone(log.runs.size(), false);
    std::size_t bins = bins_per_run(options, log.runs.size());
    for (const reading::Run &run : log.runs) {
        auto index = static_cast<std::size_t>(run.number - 1);
        RunPoints points = run_points(by_run[index], run, bins);
        write_datablock(out, "run", run.number, points.line);
        write_datablock(out, "lone", run.number, points.lone);
        write_datablock(out, "missing", run.number, points.missing);
        has_lone[index] = !points.lone.empty();
        last_minute = std::max({last_minute, run.last_sample, run.missing.empty() ? 0 : run.missing.back()});
    }

    out << "set multiplot layout 2,1 title " << gnuplot_quoted("sensortest logging runs: " + options.log_name) << '\n';
    out << "set grid\nset key outside right top\nset lmargin 12\n";
    out << "set xlabel 'time since the start of the run (h)'\n";
    out << "set xrange [0:" << hours(last_minute + 1) << "]\n";
    write_panel(out, log, has_lone, {2, panel_range(pressure.low, pressure.high), pressure_panel()});
    write_panel(out, log, has_lone, {3, panel_range(temperature.low, temperature.high), temperature_panel()});
    out << "unset multiplot\n";
    return out.str();
}

}  // namespace sensorlog::picture
