// The report as one HTML page that needs nothing from elsewhere: styles
// inline, no scripts, the plots drawn as inline SVG.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tools/log/text/axis_step.h"
#include "tools/log/text/figure.h"
#include "tools/log/text/html.h"
#include "tools/log/text/run_colour.h"
#include "tools/log/report/report.h"

namespace sensorlog::report {
namespace {

// UTF-8 bytes of the degree sign. The literal is split because a hex escape takes in every hex
// digit after it, so a C written straight behind \xB0 would be read as part of the number.
const char *const DEGREES_C = "\xC2\xB0" "C";
constexpr double MINUTES_PER_HOUR = 60;
constexpr double LINEAR_LABELS = 5;  // about, on a linear axis

// The colour depends on the run's number alone, so a run's swatch in the tables and its lines in
// the plots agree.
std::string colour_of(const RunReport &run) { return text::run_colour(run.number); }

// A figure that could not be worked out shows as a dash, which keeps the row's column count. The
// result is finished HTML and must not be escaped again.
std::string deviation_cell(const std::optional<double> &value) {
    return "<td>" + (value ? text::deviation_text(*value) : std::string("&ndash;")) + "</td>";
}

// One axis of a plot: its range and whether it is logarithmic.
struct Axis {
    double low = 0;
    double high = 1;
    bool log = false;

    // Gives 0 at low and 1 at high, without clamping values outside. On a logarithmic axis from 1
    // to 100 the value 10 gives (1 - 0) / (2 - 0) = 0.5. It needs low and high to differ, and on a
    // logarithmic axis low and value to be above 0; linear_axis and log_axis build ranges that
    // meet this for finite values.
    double fraction(double value) const {
        if (log) return (std::log10(value) - std::log10(low)) / (std::log10(high) - std::log10(low));
        return (value - low) / (high - low);
    }
};

struct Tick {
    double at;
    std::string label;
};

// Values 1, 2, 5 times the powers of ten inside a logarithmic axis, or
// evenly spaced round values inside a linear one, with the decimals their
// step needs.
std::vector<Tick> ticks(const Axis &axis) {
    std::vector<Tick> out;
    if (axis.log) {
        double decades = std::log10(axis.high) - std::log10(axis.low);
        // Beyond two and a half decades the 2s and 5s would crowd the labels. An axis from 1 to
        // 100 spans 2 decades and gets 1, 2, 5, 10, 20, 50 and 100; one from 1 to 1000 spans 3 and
        // gets just 1, 10, 100 and 1000.
        const std::vector<double> steps = decades > 2.5 ? std::vector<double>{1} : std::vector<double>{1, 2, 5};
        // Rounding outwards covers decades the axis holds only in part; candidates outside its
        // range are dropped in the loop.
        auto lowest = static_cast<int>(std::floor(std::log10(axis.low)));
        auto highest = static_cast<int>(std::ceil(std::log10(axis.high)));
        for (int power = lowest; power <= highest; power++)
            for (double step : steps) {
                double value = step * std::pow(10.0, power);
                // The tenth of a percent on either side keeps the ticks at the very ends of the
                // axis when log10 and pow round them slightly outside it.
                if (value >= axis.low * 0.999 && value <= axis.high * 1.001)
                    out.push_back({value, text::figure_text("%g", value)});
            }
        return out;
    }
    text::AxisStep labels = text::axis_step(axis.high - axis.low, LINEAR_LABELS);
    const std::string pattern = "%." + std::to_string(labels.decimals) + "f";
    // Ticks are counted as whole multiples of the step, so rounding errors don't add up from tick
    // to tick. For an axis from -0.05 to 1.05 with a step of 0.2, k runs from 0 to 5 and gives 0
    // to 1.0.
    auto first = static_cast<int64_t>(std::ceil(axis.low / labels.step));
    // The small addend saves a last tick that lies on the end of the axis: 0.3 / 0.1 comes out
    // just below 3 in floating point and would be floored to 2.
    auto last = static_cast<int64_t>(std::floor(axis.high / labels.step + 1e-9));
    for (int64_t k = first; k <= last; k++) {
        double value = static_cast<double>(k) * labels.step;
        out.push_back({value, text::figure_text(pattern.c_str(), value)});
    }
    return out;
}
// A tenth of a pixel is finer than the eye sees, and the short numbers keep paths of thousands of
// points small.
std::string coordinate(double value) { return text::figure_text("%.1f", value); }

using Attributes = std::initializer_list<std::pair<const char *, std::string>>;

// An SVG element, <name a="v" ...>content</name>, or <name .../> when it
// has no content; content is written as given.
std::string element(const char *name, Attributes attributes, const std::string &content = "") {
    std::string out = "<";
    out += name;
    for (const auto &[attribute, value] : attributes) {
        out += ' ';
        out += attribute;
        out += "=\"";
        // Attribute values are escaped here, so callers pass them raw. Content is not, because it
        // may hold nested elements; a caller that passes text as content must escape it first.
        out += text::html_text(value);
        out += '"';
    }
    if (content.empty()) return out + "/>";
    out += '>';
    out += content;
    out += "</";
    out += name;
    return out + ">";
}

// A plot of lines, one per run, in an SVG of its own.
class Plot {
public:
    Plot(std::string title, std::string x_label, std::string y_label, const Axis &x, const Axis &y)
        : title_(std::move(title)), x_label_(std::move(x_label)), y_label_(std::move(y_label)), x_(x), y_(y) {}

    // A line through points; a break (NaN) lifts the pen.
    void line(const std::vector<std::pair<double, double>> &points, const std::string &colour, bool markers) {
        // Builds the path's commands: M moves to the first point and to the first one after a
        // break, L draws on from the point before. Points a, b, NaN, c become "M a L b M c", which
        // leaves b and c unconnected.
        std::string path;
        bool pen_down = false;
        for (const auto &[x, y] : points) {
            // Neither a break before the first point nor several in a row have an effect of their
            // own, since the pen is already up.
            if (std::isnan(x) || std::isnan(y)) {
                pen_down = false;
                continue;
            }
            path += pen_down ? " L" : " M";
            path += coordinate(px(x));
            path += ',';
            path += coordinate(py(y));
            pen_down = true;
            // The circles go into the body before the path that joins them, so the line is painted
            // over them.
            if (markers)
                body_ += element("circle", {{"cx", coordinate(px(x))}, {"cy", coordinate(py(y))}, {"r", "3"},
                                            {"fill", colour}});
        }
        // The path begins with the space put before its first M, which substr(1) takes off. When
        // no point could be drawn, no path element is added.
        if (!path.empty())
            body_ += element("path", {{"d", path.substr(1)}, {"fill", "none"}, {"stroke", colour},
                                      {"stroke-width", "1.5"}});
    }

    // SVG paints elements in document order, so the order here matters: the white ground first,
    // then the title and grid, the frame, and the collected lines above them. Nothing in the plot
    // is changed, so the lines must have been added before the call.
    std::string svg() const {
        const std::string width = std::to_string(WIDTH), height = std::to_string(HEIGHT);
        const std::string left = std::to_string(LEFT), right = std::to_string(WIDTH - RIGHT);
        const std::string top = std::to_string(TOP), bottom = std::to_string(HEIGHT - BOTTOM);
        std::string inside = element("rect", {{"x", "0"}, {"y", "0"}, {"width", width}, {"height", height},
                                              {"fill", "white"}});
        inside += element("text", {{"x", std::to_string(WIDTH / 2)}, {"y", "18"}, {"text-anchor", "middle"},
                                   {"font-weight", "bold"}},
                          text::html_text(title_));
        // Each tick gives a grid line across the plotting area and a label below it. Labels are
        // numbers formatted by ticks(), so they go in as content without escaping.
        for (const Tick &tick : ticks(x_)) {
            std::string at = coordinate(px(tick.at));
            inside += element("line", {{"x1", at}, {"y1", top}, {"x2", at}, {"y2", bottom}, {"stroke", "#ddd"}});
            inside += element("text", {{"x", at}, {"y", std::to_string(HEIGHT - BOTTOM + 16)}, {"text-anchor", "middle"}},
                              tick.label);
        }
        for (const Tick &tick : ticks(y_)) {
            std::string at = coordinate(py(tick.at));
            inside += element("line", {{"x1", left}, {"y1", at}, {"x2", right}, {"y2", at}, {"stroke", "#ddd"}});
            // The y of a text is its baseline; dy moves it 4 pixels down so that the digits sit
            // centred on the grid line. Anchored at its end, a longer label grows to the left,
            // away from the frame.
            inside += element("text", {{"x", std::to_string(LEFT - 6)}, {"y", at}, {"dy", "4"}, {"text-anchor", "end"}},
                              tick.label);
        }
        inside += element("rect", {{"x", left}, {"y", top}, {"width", std::to_string(WIDTH - LEFT - RIGHT)},
                                   {"height", std::to_string(HEIGHT - TOP - BOTTOM)}, {"fill", "none"},
                                   {"stroke", "#333"}});
        inside += body_;
        inside += element("text", {{"x", std::to_string(LEFT + (WIDTH - LEFT - RIGHT) / 2)},
                                   {"y", std::to_string(HEIGHT - 6)}, {"text-anchor", "middle"}},
                          text::html_text(x_label_));
        // The axis title is first moved to x 14 and the middle of the plotting area, 28 + 268 / 2
        // = 162, and then turned about that point, so that it reads upwards.
        inside += element("text", {{"transform", "translate(14," + std::to_string(TOP + (HEIGHT - TOP - BOTTOM) / 2) +
                                                     ") rotate(-90)"},
                                   {"text-anchor", "middle"}},
                          text::html_text(y_label_));
        // Inline in HTML the svg element is in its namespace without naming
        // it, so the page names no address at all.
        return element("svg", {{"width", width}, {"height", height},
                               {"viewBox", "0 0 " + width + " " + height}, {"role", "img"}, {"aria-label", title_}},
                       inside);
    }

private:
    // The size of the drawing in its own units. The viewBox repeats it, so the section's styles
    // can scale the picture to its column without changing any coordinate.
    static constexpr int WIDTH = 560;
    static constexpr int HEIGHT = 340;
    static constexpr int LEFT = 100;  // room for labels of eight characters and the axis title
    static constexpr int RIGHT = 24;
    static constexpr int TOP = 28;
    static constexpr int BOTTOM = 44;

    // The plotting area is 560 - 100 - 24 = 436 wide: fraction 0 lands at 100, 0.5 at 318 and 1 at
    // 536. Nothing clips the result, so the axis must cover the values drawn.
    double px(double x) const { return LEFT + x_.fraction(x) * (WIDTH - LEFT - RIGHT); }
    // SVG's y grows downwards, so the fraction is taken off the bottom edge: 0 lands at 296, 0.5
    // at 162 and 1 at 28.
    double py(double y) const { return HEIGHT - BOTTOM - y_.fraction(y) * (HEIGHT - TOP - BOTTOM); }

    // Kept as given, unescaped: svg() escapes the titles where it writes them as content, and
    // element() does so for the label attribute.
    std::string title_, x_label_, y_label_;
    Axis x_, y_;
    // The elements of the lines added so far, already placed in pixels. Later lines lie over
    // earlier ones.
    std::string body_;
};

// A linear axis a little wider than the values, or one around a single value.
Axis linear_axis(double low, double high) {
    // With a single value the range would be empty and fraction() would divide by zero. Half the
    // width is a thousandth of the value but at least 0.5: 1013 gives 1011.987 to 1014.013, and 20
    // gives 19.5 to 20.5.
    if (!(low < high)) {
        double half = std::max(std::fabs(low) * 1e-3, 0.5);
        return {low - half, high + half, false};
    }
    // A twentieth of the span on each side keeps the extremes off the frame: 1000 to 1020 becomes
    // 999 to 1021.
    double margin = (high - low) * 0.05;
    return {low - margin, high + margin, false};
}

// A logarithmic axis over whole decades around the values.
Axis log_axis(double low, double high) {
    // Zero and negative numbers have no logarithm. A low end of that kind is put a decade below
    // the high end, or at 0.001 when the high end is not positive either.
    if (!(low > 0)) low = high > 0 ? high / 10 : 1e-3;
    if (!(high > 0)) high = 1;
    // Rounding both ends outwards to powers of ten turns 0.03 to 4 into 0.01 to 10.
    double from = std::pow(10.0, std::floor(std::log10(low)));
    double to = std::pow(10.0, std::ceil(std::log10(high)));
    // When both ends are the same power of ten, rounding leaves no span; 10 to 10 becomes 10 to
    // 100, so that fraction() has something to divide by.
    if (to <= from) to = from * 10;
    return {from, to, true};
}

using Quantity = const QuantityFigures &(*)(const RunFigures &);
// Passed to allan_plot to choose the quantity, so that one function draws both plots.
const QuantityFigures &pressure_of(const RunFigures &run) { return run.pressure; }
const QuantityFigures &temperature_of(const RunFigures &run) { return run.temperature; }

// Goes through the runs twice: first for the range over all of them, since they share one pair of
// axes, then to draw each as a line. When there is nothing to draw it returns a sentence that says
// why, which takes the plot's place on the page.
std::string allan_plot(const LogReport &report, Quantity of, const std::string &name, const std::string &unit) {
    double low_tau = std::numeric_limits<double>::infinity(), high_tau = 0;
    double low = std::numeric_limits<double>::infinity(), high = 0;
    for (const RunReport &run : report.runs)
        for (const AllanPoint &p : of(run.figures).allan) {
            low_tau = std::min(low_tau, static_cast<double>(p.tau_minutes));
            high_tau = std::max(high_tau, static_cast<double>(p.tau_minutes));
            // A deviation of 0 can't stand on a logarithmic axis, so it does not count for the
            // range. Its averaging time has been counted already, which is how the two cases after
            // the loop tell a lack of points from points that are all 0.
            if (p.deviation > 0) {
                low = std::min(low, p.deviation);
                high = std::max(high, p.deviation);
            }
        }
    if (high_tau == 0) return "<p>No run of " + name + " has an unbroken stretch of 2 samples.</p>";
    if (!(high > 0)) return "<p>The Allan deviation of " + name + " is 0 at every averaging time.</p>";
    // The averaging times are given at least a factor of ten, and log_axis then rounds to whole
    // decades: times of 1 to 4 minutes give an axis from 1 to 10, times of 1 to 60 one from 1 to
    // 100.
    Plot plot("Allan deviation of " + name, "averaging time (minutes)", name + " (" + unit + ")",
              log_axis(low_tau, std::max(high_tau, low_tau * 10)), log_axis(low, high));
    for (std::size_t i = 0; i < report.runs.size(); i++) {
        std::vector<std::pair<double, double>> points;
        // A point left out for being 0 puts no break in its place, so its neighbours are joined
        // directly.
        for (const AllanPoint &p : of(report.runs[i].figures).allan)
            if (p.deviation > 0) points.emplace_back(p.tau_minutes, p.deviation);
        plot.line(points, colour_of(report.runs[i]), true);
    }
    return plot.svg();
}

// Empty when no run keeps its values: a followed log keeps those of its
// current run only, and its page's picture shows every run's.
std::string values_plot(const LogReport &report, double PlotPoint::*value, const std::string &name,
                        const std::string &unit) {
    // The range starts inside out, from plus to minus infinity, so that the first value sets both
    // ends. If it is still so after the loops, there were no values.
    double low = std::numeric_limits<double>::infinity(), high = -low, last_hour = 0;
    for (const RunReport &run : report.runs)
        for (const PlotPoint &p : run.points) {
            low = std::min(low, p.*value);
            high = std::max(high, p.*value);
            // Dividing by a double keeps the fraction: sample 90 lies at 1.5 hours.
            last_hour = std::max(last_hour, p.number / MINUTES_PER_HOUR);
        }
    if (!(low <= high)) return "";
    // The time axis is laid out for at least one hour, so a run of a few samples, or of sample 0
    // alone, still gets a sensible scale. With linear_axis's margin that is -0.05 to 1.05.
    Plot plot(name + " over time", "hours since the run began (sample number / 60)", name + " (" + unit + ")",
              linear_axis(0, std::max(last_hour, 1.0)), linear_axis(low, high));
    for (std::size_t i = 0; i < report.runs.size(); i++) {
        std::vector<std::pair<double, double>> points;
        for (const PlotPoint &p : report.runs[i].points) {
            // The NaN pair makes Plot::line lift the pen, so missing samples show as a gap and not
            // as a straight line that nobody measured.
            if (p.after_gap) points.emplace_back(NAN, NAN);
            points.emplace_back(p.number / MINUTES_PER_HOUR, p.*value);
        }
        plot.line(points, colour_of(report.runs[i]), false);
    }
    return plot.svg();
}

std::string verdict_badge(const RunReport &run, bool have_limits) {
    // Asked first because a run without verdicts counts as passing, and would otherwise be shown
    // as PASS though nothing was checked.
    if (!have_limits) return "<span class=\"none\">no limits</span>";
    return run.pass() ? "<span class=\"pass\">PASS</span>" : "<span class=\"fail\">FAIL</span>";
}

// Escapes the text, since names of sensors and ports may hold characters that HTML gives a
// meaning. Empty text shows as a dash.
std::string text_cell(const std::string &text) {
    return "<td class=\"text\">" + (text.empty() ? std::string("&ndash;") : text::html_text(text)) + "</td>";
}

// The sensor, its port, the times of the first and last lines, the outages.
std::string record_cells(const reading::RunRecord &record) {
    // The order of the cells must follow the last five headings of records_table.
    return text_cell(record.sensor) + text_cell(record.port) + text_cell(reading::iso_seconds(record.started_s)) +
           text_cell(reading::iso_seconds(record.ended_s)) + "<td>" + std::to_string(record.outages.size()) + "</td>";
}

std::string outage_list(const reading::RunRecord &record) {
    if (record.outages.empty()) return "";
    std::string out = "<ul class=\"outages\">\n";
    for (const reading::Outage &outage : record.outages) {
        // Each further part is added just when it is known. An outage from sample 120 to 125 with
        // 5 lost and no times or reason reads "samples not read from 120, read again from 125: 5
        // lost".
        out += "<li>samples not read from " + std::to_string(outage.from_sample);
        if (outage.lost_s) out += " (" + reading::iso_seconds(outage.lost_s) + ")";
        out += outage.back_sample ? ", read again from " + std::to_string(*outage.back_sample) : std::string(", not read again");
        if (outage.back_s) out += " (" + reading::iso_seconds(outage.back_s) + ")";
        if (outage.samples_lost) out += ": " + std::to_string(*outage.samples_lost) + " lost";
        if (!outage.reason.empty()) out += "; " + text::html_text(outage.reason);
        out += "</li>\n";
    }
    return out + "</ul>\n";
}

std::string run_cell(const RunReport &run) {
    // The plots have no legend of their own; this square of colour is what ties a line in them to
    // its run.
    return "<td><span class=\"swatch\" style=\"background:" + colour_of(run) + "\"></span>" +
           std::to_string(run.number) + "</td>";
}

// Which sensor each run is of, where and when, and its outages.
std::string records_table(const LogReport &report, bool have_limits) {
    std::string out = "<div class=\"wide\"><table class=\"records\"><tr><th>run</th><th>verdict</th><th>sensor</th>"
                      "<th>port</th><th>started (UTC)</th><th>ended (UTC)</th><th>outages</th></tr>\n";
    for (const RunReport &run : report.runs) {
        out += "<tr>" + run_cell(run) + "<td>" + verdict_badge(run, have_limits) + "</td>" +
               record_cells(run.record) + "</tr>\n";
    }
    return out + "</table></div>\n";
}

std::string runs_table(const LogReport &report, bool have_limits) {
    // The headings and the cells below are written apart and must be kept in step: eight for the
    // run as a whole, then the same four for pressure and for temperature.
    std::string out =
        "<div class=\"wide\"><table class=\"runs\"><tr><th>run</th><th>verdict</th><th>samples</th><th>received</th><th>missing</th>"
        "<th>longest gap</th><th>CRC_ERROR</th><th>in progress</th>"
        "<th>pressure mean (hPa)</th><th>std dev</th><th>drift per hour</th><th>ADEV 1 min</th>"
        "<th>temperature mean (" + std::string(DEGREES_C) + ")</th><th>std dev</th><th>drift per hour</th>"
        "<th>ADEV 1 min</th></tr>\n";
    for (const RunReport &run : report.runs) {
        const RunFigures &f = run.figures;
        // The missing share is a fraction and is shown as a percentage, so 0.0125 reads 1.25 %.
        // The longest gap is given in samples, followed by its minutes when an interval in seconds
        // is known.
        out += "<tr>" + run_cell(run) + "<td>" + verdict_badge(run, have_limits) + "</td><td>" +
               std::to_string(f.first_sample) + " to " + std::to_string(f.last_sample) +
               (f.finished ? "" : " (log ends)") + "</td><td>" + std::to_string(f.received) + "</td><td>" +
               std::to_string(f.missing) + " (" + text::fixed_text(100 * f.missing_share, 2) + " %)</td><td>" +
               std::to_string(f.longest_gap_samples) +
               (f.longest_interval_s ? ", " + text::fixed_text(*f.longest_interval_s / 60, 1) + " min"
                                     : std::string()) +
               "</td><td>" + std::to_string(f.crc_errors) + "</td><td>" + std::to_string(f.in_progress_lines) +
               "</td>";
        // Pressure comes first, as in the headings.
        for (const QuantityFigures *q : {&f.pressure, &f.temperature}) {
            out += "<td>" + text::fixed_text(q->mean, 3) + "</td>" + deviation_cell(q->stddev);
            std::string drift = q->drift_per_hour
                                    ? text::measured_text(*q->drift_per_hour, q->drift_error_per_hour, " &plusmn; ")
                                    : std::string("&ndash;");
            out += "<td>" + drift + "</td>";
            // The column is for an averaging time of 1 minute, so the first point counts just when
            // it has that time; a list that begins at 2 minutes gives a dash. The test for an
            // empty list must come first, as the others read element 0.
            out += deviation_cell(q->allan.empty() || q->allan[0].tau_minutes != 1
                                             ? std::optional<double>()
                                             : std::optional<double>(q->allan[0].deviation));
        }
        out += "</tr>\n";
    }
    return out + "</table></div>\n";
}

std::string run_details(const RunReport &run) {
    const RunFigures &f = run.figures;
    std::string out = "<section class=\"run\"><h3>Run " + std::to_string(run.number) + "</h3>\n";
    out += "<p>" + std::to_string(f.stretches) + " unbroken stretches, the longest " +
           std::to_string(f.longest_stretch) + " samples; lowest and highest pressure " +
           text::fixed_text(f.pressure.lowest, 2) + " and " + text::fixed_text(f.pressure.highest, 2) + " hPa, temperature " +
           text::fixed_text(f.temperature.lowest, 2) + " and " + text::fixed_text(f.temperature.highest, 2) + " " + DEGREES_C +
           ".</p>\n";
    out += outage_list(run.record);
    // Without limits there are no verdicts, and the table is left out rather than shown with
    // headings alone.
    if (!run.verdicts.empty()) {
        out += "<table class=\"limits\"><tr><th>limit</th><th>figure</th><th>allowed</th><th>verdict</th></tr>\n";
        for (const Verdict &v : run.verdicts) {
            const char *css = v.outcome == Outcome::Pass ? "pass" : v.outcome == Outcome::Fail ? "fail" : "unknown";
            // A verdict points to its limit instead of holding it, so the limits must still be
            // alive when the page is written. Names and texts are escaped because a bound may be
            // written with a less-than sign.
            out += "<tr><td>" + text::html_text(v.limit->name) + "</td><td>" + text::html_text(verdict_figure_text(v)) + "</td><td>" +
                   text::html_text(limit_text(*v.limit)) + "</td><td><span class=\"" + css + "\">" +
                   outcome_name(v.outcome) + "</span></td></tr>\n";
        }
        out += "</table>\n";
    }
    out += "<table class=\"allan\"><tr><th>averaging time</th><th>Allan deviation, pressure (hPa)</th>"
           "<th>temperature (" + std::string(DEGREES_C) + ")</th><th>terms</th></tr>\n";
    // The rows follow the pressure points, which also supply the averaging time and the number of
    // terms. Temperature is matched by position, so both lists must run over the same averaging
    // times; where its list is shorter, NaN stands in.
    for (std::size_t i = 0; i < f.pressure.allan.size(); i++) {
        const AllanPoint &p = f.pressure.allan[i];
        double t = i < f.temperature.allan.size() ? f.temperature.allan[i].deviation : NAN;
        out += "<tr><td>" + std::to_string(p.tau_minutes) + " min</td><td>" + text::deviation_text(p.deviation) +
               "</td><td>" + text::deviation_text(t) + "</td><td>" + std::to_string(p.terms) + "</td></tr>\n";
    }
    return out + "</table></section>\n";
}

// Every rule within the section, so that a page that holds it keeps its own.
const char *const STYLE = R"(<style>
.report { font-family: sans-serif; color: #222; }
.report table { border-collapse: collapse; margin: 0.5em 0 1em; }
.report th, .report td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: right; }
.report table.runs, .report table.records { font-size: 0.85em; }
.report th { background: #f0f0f0; }
.report td:first-child, .report th:first-child, .report td.text { text-align: left; }
.report .pass { color: #fff; background: #2a7d2a; padding: 0 0.4em; border-radius: 3px; }
.report .fail { color: #fff; background: #c62828; padding: 0 0.4em; border-radius: 3px; }
.report .unknown, .report .none { color: #fff; background: #777; padding: 0 0.4em; border-radius: 3px; }
.report .swatch { display: inline-block; width: 0.8em; height: 0.8em; margin-right: 0.3em; }
.report .wide { overflow-x: auto; }
.report .plots { display: grid; grid-template-columns: repeat(2, minmax(0, 560px)); gap: 1em; }
.report .plots svg { width: 100%; height: auto; }
@media (max-width: 760px) { .report .plots { grid-template-columns: minmax(0, 560px); } }
.report .note { color: #555; }
</style>
)";

}  // namespace

void write_report_html_section(const LogReport &report, const HtmlWriter &write) {
    // An empty name is what marks a report without limits; the verdicts themselves are not looked
    // at.
    bool have_limits = !report.limits_name.empty();
    std::string out = "<section class=\"report\">\n" + std::string(STYLE) + "<p id=\"verdict\">";
    if (!have_limits) {
        out += "<span class=\"none\">no verdict</span> no limits given";
    } else if (report.pass()) {
        out += "<span class=\"pass\">PASS</span> every run meets every limit of " + text::html_text(report.limits_name);
    } else {
        out += "<span class=\"fail\">FAIL</span> " + std::to_string(report.failed_runs()) + " of " +
               std::to_string(report.runs.size()) + " runs do not meet every limit of " + text::html_text(report.limits_name);
    }
    out += "</p>\n<h2>Runs</h2>\n";
    write(out);
    write(records_table(report, have_limits));
    write(runs_table(report, have_limits));
    out = "<p class=\"note\">The Allan deviation (overlapping) and the stretches rest on consecutive samples only: "
          "a missing sample breaks a stretch and is never filled in. Drift is the slope of the least-squares line "
          "with its standard error." +
          std::string(report.stamped ? "" : " The log carries no received times, so gaps in time are not known.") +
          "</p>\n";
    out += "<h2>Plots</h2>\n";
    if (report.plot_stretch > 1)
        out += "<p class=\"note\">So many runs are drawn by stretches of " + std::to_string(report.plot_stretch) +
               " samples, each by its samples of lowest and highest pressure and temperature; the figures rest on "
               "every sample.</p>\n";
    // Opens the grid of plots, which is closed after the last figure.
    write(out + "<div class=\"plots\">\n");
    auto figure = [&write](const std::string &plot) {
        // A plot that came back empty gets no figure element, which would otherwise take up a cell
        // of the grid.
        if (plot.empty()) return;
        write("<figure>");
        write(plot);
        write("</figure>\n");
    };
    // The grid has two columns, so this order puts a quantity's Allan deviation beside its values
    // over time, pressure above temperature. Without values the two deviation plots share one row.
    figure(allan_plot(report, pressure_of, "pressure", "hPa"));
    figure(values_plot(report, &PlotPoint::pressure, "pressure", "hPa"));
    figure(allan_plot(report, temperature_of, "temperature", DEGREES_C));
    figure(values_plot(report, &PlotPoint::temperature, "temperature", DEGREES_C));
    write("</div>\n<h2>Each run</h2>\n");
    // Each run's details are built, written and dropped before the next run's.
    for (const RunReport &run : report.runs) write(run_details(run));
    write("</section>\n");
}

void write_report_html(const LogReport &report, const HtmlWriter &write) {
    // The charset must be declared because the degree sign goes out as UTF-8 bytes. The rule for
    // body stands here and not in the section's styles, where it would restyle a page that holds
    // the section.
    write("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Report of " +
          text::html_text(report.log_name) +
          "</title>\n<style>body { margin: 1.5em; font-family: sans-serif; color: #222; }</style>\n</head><body>\n"
          "<h1>Report of " + text::html_text(report.log_name) + "</h1>\n");
    write_report_html_section(report, write);
    write("</body></html>\n");
}

namespace {

// Runs one of the two writers with a function that appends each part to a string, so the text is
// the same as what is written in parts.
std::string whole(void (*writer)(const LogReport &, const HtmlWriter &), const LogReport &report) {
    std::string page;
    writer(report, [&page](const std::string &part) { page += part; });
    return page;
}

}  // namespace

std::string report_html_section(const LogReport &report) { return whole(write_report_html_section, report); }

std::string report_html(const LogReport &report) { return whole(write_report_html, report); }

}  // namespace sensorlog::report
