/*
 * Turns measured logging runs into a report and lays that report out as plain text. report_run
 * works out one run's figures, verdicts and plot points, and add_run stores the result, thinning
 * the points of all runs to one shared stretch once there are too many to plot. new_report has to
 * come first, because the limits name it sets is what later tells report_text whether there are
 * verdicts to print. report_text then builds a block for each run, a line for each sensor and a
 * closing verdict from small helpers that each return finished text.
 */
#include "tools/log/report/report.h"

#include <algorithm>

#include "tools/log/text/figure.h"

namespace sensorlog::report {
namespace {

// UTF-8 bytes of the degree sign. The literal is split before the C because C is a hex digit and
// would otherwise be read as part of the \xB0 escape.
const char *const DEGREES_C = "\xC2\xB0" "C";

std::string optional_deviation(const std::optional<double> &value) {
    return value ? text::deviation_text(*value) : std::string("-");
}

std::string known_or(const std::string &text, const std::string &otherwise) { return text.empty() ? otherwise : text; }

// Gives the sensor, port, times and outages of a run. Each missing part gets its own wording, so a
// log without ROM lines or received times still yields a complete block.
std::string record_lines(const reading::RunRecord &record) {
    std::string text = "  sensor " + known_or(record.sensor, "not known (no ROM line before the run)") + " on " +
                       known_or(record.port, "a port not known") + "; ";
    // One known time is enough for the two-part wording, with the other shown as not known; only
    // when both are absent does the shorter sentence replace it.
    if (record.started_s || record.ended_s) {
        text += "started " + known_or(reading::iso_seconds(record.started_s), "at a time not known") + ", ended " +
                known_or(reading::iso_seconds(record.ended_s), "at a time not known") + "\n";
    } else {
        text += "started and ended at times not known (no received times)\n";
    }
    if (record.outages.empty()) return text + "  outages: none\n";
    int number = 0;
    for (const reading::Outage &outage : record.outages) {
        text += "  outage " + std::to_string(++number) + ": from sample " + std::to_string(outage.from_sample);
        text += outage.samples_lost ? ", " + std::to_string(*outage.samples_lost) + " not read" : std::string();
        if (outage.lost_s) text += ", lost " + reading::iso_seconds(outage.lost_s);
        if (outage.back_sample) {
            text += ", back at sample " + std::to_string(*outage.back_sample);
            if (outage.back_s) text += " " + reading::iso_seconds(outage.back_s);
        } else {
            // With no sample after the outage, the lost count decides the wording: a known count
            // means the run itself ended, an absent one that the log stopped first.
            text += outage.samples_lost ? ", not back when the run ended" : ", not back when the log ends";
        }
        text += outage.reason.empty() ? std::string() : ": " + outage.reason;
        text += "\n";
    }
    return text;
}

// Fills a cell with spaces on the right up to width columns. Text already that wide comes back
// unchanged and uncut, so a cell that fills its column touches the next one.
std::string padded(std::string text, std::size_t width) {
    // Counts the degree sign's two bytes as one column.
    std::size_t columns = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. "temperature °C"
    // is 15 bytes but 14 columns, so a width of 16 adds two spaces; counting bytes would add one
    // and shift the row.
    for (char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    if (columns < width) text.append(width - columns, ' ');
    return text;
}

// Sums up a run's verdicts. An unknown figure makes the heading FAIL just as a missed limit does.
// The total is named only once: one failed and two unknown out of five give "FAIL, 1 of 5 limits
// not met, 2 not known".
std::string run_heading(const RunReport &run, bool have_limits) {
    std::string heading = "Run " + std::to_string(run.number) + ": ";
    if (!have_limits) return heading + "no limits given";
    int failed = 0;
    int unknown = 0;
    for (const Verdict &verdict : run.verdicts) {
        failed += verdict.outcome == Outcome::Fail ? 1 : 0;
        unknown += verdict.outcome == Outcome::Unknown ? 1 : 0;
    }
    std::string of = " of " + std::to_string(run.verdicts.size()) + " limits";
    if (failed + unknown == 0) return heading + "PASS, all " + std::to_string(run.verdicts.size()) + " limits met";
    std::string text = heading + "FAIL, ";
    if (failed > 0) text += std::to_string(failed) + of + " not met";
    if (failed > 0 && unknown > 0) text += ", ";
    if (unknown > 0) text += std::to_string(unknown) + (failed > 0 ? "" : of) + " not known";
    return text;
}

// The missing share is kept as a fraction and multiplied by 100 here, so 0.0125 prints as 1.25 %.
std::string samples_lines(const RunFigures &f) {
    std::string text = "  samples " + std::to_string(f.first_sample) + " to " + std::to_string(f.last_sample) +
                       (f.finished ? " (the run ended)" : " (the log ends during the run)") + ": " +
                       std::to_string(f.received) + " received, " + std::to_string(f.missing) + " missing (" +
                       text::fixed_text(100 * f.missing_share, 2) + " % of " + std::to_string(f.due) + " due)\n";
    text += "  longest gap: ";
    if (f.longest_gap_samples == 0) {
        text += "none";
    } else {
        text += std::to_string(f.longest_gap_samples) + (f.longest_gap_samples == 1 ? " sample" : " samples") +
                " (from " + std::to_string(f.longest_gap_from) + ")";
    }
    text += "; longest time between two samples: " +
            (f.longest_interval_s ? text::fixed_text(*f.longest_interval_s, 1) + " s"
                                  : std::string("not known (no received times)")) +
            "\n";
    text += "  unbroken stretches: " + std::to_string(f.stretches) + ", the longest " +
            std::to_string(f.longest_stretch) + " samples; CRC_ERROR lines " + std::to_string(f.crc_errors) +
            ", measurements in progress " + std::to_string(f.in_progress_lines) + " lines, " +
            std::to_string(f.in_progress_samples) + " samples\n";
    return text;
}

// The widths 16 and four times 11 must match the heading row in report_text, or the columns no
// longer line up. The drift comes last and needs no padding; a dash stands for a drift or
// deviation that could not be worked out.
std::string quantity_line(const std::string &name, const QuantityFigures &q) {
    std::string drift = q.drift_per_hour ? text::measured_text(*q.drift_per_hour, q.drift_error_per_hour, " +- ") : "-";
    return "  " + padded(name, 16) + padded(text::fixed_text(q.lowest, 2), 11) + padded(text::fixed_text(q.highest, 2), 11) +
           padded(text::fixed_text(q.mean, 3), 11) + padded(optional_deviation(q.stddev), 11) + drift + "\n";
}

std::string allan_lines(const RunFigures &f) {
    if (f.pressure.allan.empty()) return "  Allan deviation: no unbroken stretch of 2 samples or more\n";
    std::string text = "  Allan deviation, overlapping, from the unbroken stretches only:\n";
    text += "    " + padded("tau", 10) + padded("pressure hPa", 16) + padded(std::string("temperature ") + DEGREES_C, 18) +
            "terms\n";
    // The pressure points set the rows, and temperature is matched by position, not by tau, so
    // both lists need the same order. The terms printed are those of the pressure point.
    for (std::size_t i = 0; i < f.pressure.allan.size(); i++) {
        const AllanPoint &p = f.pressure.allan[i];
        double t = i < f.temperature.allan.size() ? f.temperature.allan[i].deviation : 0;
        text += "    " + padded(std::to_string(p.tau_minutes) + " min", 10) + padded(text::deviation_text(p.deviation), 16) +
                padded(text::deviation_text(t), 18) + std::to_string(p.terms) + "\n";
    }
    return text;
}

// Without verdicts the whole section is left out, heading included.
std::string verdict_lines(const RunReport &run) {
    if (run.verdicts.empty()) return "";
    std::string text = "  limits:\n";
    for (const Verdict &verdict : run.verdicts)
        text += "    " + padded(outcome_name(verdict.outcome), 9) + padded(verdict.limit->name, 34) +
                padded(verdict_figure_text(verdict), 26) + limit_text(*verdict.limit) + "\n";
    return text;
}

std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

// One line a sensor: its runs and their verdicts.
std::string sensor_lines(const LogReport &report, bool have_limits) {
    // Words are collected per run so that verdicts stand in the same order as the run numbers:
    // "runs 1, 3, PASS, FAIL" means run 3 failed.
    std::string text;
    for (const SensorRuns &sensor : sensors_of(report)) {
        std::vector<std::string> numbers, verdicts;
        for (const RunReport *run : sensor.runs) {
            numbers.push_back(std::to_string(run->number));
            verdicts.push_back(run->pass() ? "PASS" : "FAIL");
        }
        text += "Sensor " + known_or(sensor.sensor, "not known") + " on " + known_or(joined(sensor.ports), "-") +
                ": " + (sensor.runs.size() == 1 ? "run " : "runs ") + joined(numbers) + ", " +
                (have_limits ? joined(verdicts) : std::string("no limits given")) + "\n";
    }
    return text;
}

}  // namespace

// Groups runs by sensor text, in order of first appearance; runs whose sensor is not known share
// one group. The result points into report.runs, so it is valid only while the report lives and no
// run is added.
std::vector<SensorRuns> sensors_of(const LogReport &report) {
    std::vector<SensorRuns> sensors;
    for (const RunReport &run : report.runs) {
        auto found = std::find_if(sensors.begin(), sensors.end(),
                                  [&run](const SensorRuns &s) { return s.sensor == run.record.sensor; });
        if (found == sensors.end()) {
            sensors.push_back({run.record.sensor, {}, {}});
            // push_back may move the vector's storage, which makes the old iterator useless, so it
            // is taken afresh.
            found = sensors.end() - 1;
        }
        found->runs.push_back(&run);
        // Each port is listed once per sensor, and an unknown port is not listed.
        if (!run.record.port.empty() &&
            std::find(found->ports.begin(), found->ports.end(), run.record.port) == found->ports.end())
            found->ports.push_back(run.record.port);
    }
    return sensors;
}

// A report without runs passes too, as nothing failed; report_log returns before asking when the
// log holds no samples.
bool LogReport::pass() const { return failed_runs() == 0; }

int LogReport::failed_runs() const {
    int failed = 0;
    for (const RunReport &run : runs) failed += run.pass() ? 0 : 1;
    return failed;
}

std::vector<PlotPoint> plot_points(const std::vector<ReportSample> &samples) {
    std::vector<PlotPoint> points;
    points.reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); i++) {
        const ReportSample &sample = samples[i];
        // A sample whose number does not directly follow the previous one is marked: of 7, 8, 10
        // only 10 is. The first has nothing before it and stays unmarked.
        bool after_gap = i > 0 && sample.number != samples[i - 1].number + 1;
        points.push_back({sample.number, sample.pressure, sample.temperature, after_gap});
    }
    return points;
}

// Thins points in place, keeping from each block of stretch sample numbers the lowest and highest
// pressure and temperature, so peaks survive. With stretch 4, samples 0 to 3 at pressures 5, 3, 9,
// 4 and an even temperature keep 0, 1 and 2. Points must be in order of number, since a block ends
// where number / stretch changes.
void coarsen(std::vector<PlotPoint> &points, int stretch) {
    std::size_t kept = 0;
    bool gap = false;  // since the last point kept
    for (std::size_t from = 0; from < points.size();) {
        std::size_t to = from + 1;
        while (to < points.size() && points[to].number / stretch == points[from].number / stretch) to++;
        std::size_t low_p = from, high_p = from, low_t = from, high_t = from;
        for (std::size_t i = from; i < to; i++) {
            // Strict comparisons leave the earliest of equal values, so a block with constant
            // values shrinks to a single point.
            if (points[i].pressure < points[low_p].pressure) low_p = i;
            if (points[i].pressure > points[high_p].pressure) high_p = i;
            if (points[i].temperature < points[low_t].temperature) low_t = i;
            if (points[i].temperature > points[high_t].temperature) high_t = i;
        }
        for (std::size_t i = from; i < to; i++) {
            // The mark of a dropped point passes to the next one kept, even in a later block;
            // otherwise the plot would lose the break.
            gap = gap || points[i].after_gap;
            if (i != low_p && i != high_p && i != low_t && i != high_t) continue;
            // kept never runs ahead of i, so writing here cannot overwrite a point still to be
            // read.
            points[kept] = points[i];
            points[kept].after_gap = gap && kept > 0;  // nothing is drawn before the first point
            kept++;
            gap = false;
        }
        from = to;
    }
    points.resize(kept);
    points.shrink_to_fit();
}

// Without limits the name stays empty, and report_text takes an empty name to mean that none were
// given.
LogReport new_report(const std::string &log_name, const Limits *limits) {
    LogReport report;
    report.log_name = log_name;
    if (limits != nullptr) report.limits_name = limits->source;
    return report;
}

// The figures come before the verdicts, which are checked against them. Verdicts refer to their
// limits by pointer, so the Limits must outlive the report.
RunReport report_run(const ReportRun &run, const Limits *limits) {
    RunReport entry;
    entry.number = run.number;
    entry.figures = run.samples.figures(run.finished);
    entry.record = run.record;
    if (limits != nullptr) entry.verdicts = check_limits(*limits, entry.figures);
    entry.points = plot_points(run.samples.points());
    return entry;
}

void add_run(LogReport &report, RunReport run) {
    // A later run is brought to the stretch the earlier ones already have, so that all runs share
    // one grain.
    if (report.plot_stretch > 1) coarsen(run.points, report.plot_stretch);
    report.runs.push_back(std::move(run));
    std::size_t plotted = 0;
    for (const RunReport &each : report.runs) plotted += each.points.size();
    // Doubling joins whole neighbouring blocks, so the extremes kept before still contain those of
    // the wider block and the original samples are not needed. The second condition ends the loop
    // when many runs keep the total above the limit even at a stretch as long as a run.
    while (plotted > PLOTTED_POINTS && report.plot_stretch < reading::SAMPLES_PER_RUN) {
        report.plot_stretch *= 2;
        plotted = 0;
        for (RunReport &each : report.runs) {
            coarsen(each.points, report.plot_stretch);
            plotted += each.points.size();
        }
    }
}

// Builds the report from a log already held in memory, through the same report_run and add_run
// that report_log calls as each run ends.
LogReport make_report(const ReportLog &log, const Limits *limits, const std::string &log_name) {
    LogReport report = new_report(log_name, limits);
    report.stamped = log.stamped;
    report.skipped_lines = log.skipped_lines;
    for (const ReportRun &run : log.runs) add_run(report, report_run(run, limits));
    return report;
}

std::string report_text(const LogReport &report) {
    bool have_limits = !report.limits_name.empty();
    std::string text = "Report of " + report.log_name + ": " + std::to_string(report.runs.size()) +
                       (report.runs.size() == 1 ? " logging run" : " logging runs") +
                       (have_limits ? ", limits from " + report.limits_name : std::string(", no limits given")) + "\n";
    if (report.skipped_lines > 0)
        text += std::to_string(report.skipped_lines) + " lines of the log were not lines sensortest prints; passed over\n";
    for (const RunReport &run : report.runs) {
        const RunFigures &f = run.figures;
        text += "\n" + run_heading(run, have_limits) + "\n" + record_lines(run.record) + samples_lines(f);
        // The empty first cell stands above the quantity names; the widths are those of
        // quantity_line.
        text += "  " + padded("", 16) + padded("lowest", 11) + padded("highest", 11) + padded("mean", 11) +
                padded("std dev", 11) + "drift per hour\n";
        text += quantity_line("pressure hPa", f.pressure);
        text += quantity_line(std::string("temperature ") + DEGREES_C, f.temperature);
        text += allan_lines(f) + verdict_lines(run);
    }
    text += "\n" + sensor_lines(report, have_limits);
    // Without limits the text claims neither PASS nor FAIL, whatever report.pass() would return.
    if (!have_limits) {
        text += "Verdict: none, no limits given\n";
    } else if (report.pass()) {
        text += "Verdict: PASS, every run meets every limit\n";
    } else {
        text += "Verdict: FAIL, " + std::to_string(report.failed_runs()) + " of " + std::to_string(report.runs.size()) +
                " runs do not meet every limit\n";
    }
    return text;
}

}  // namespace sensorlog::report
