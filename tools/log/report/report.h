// The report of a log: every logging run's figures and verdicts, written as
// text for the terminal, as JSON and as one self-contained HTML page.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/log/report/limits.h"
#include "tools/log/report/figures.h"
#include "tools/log/report/runs.h"

namespace sensorlog::report {

// A run's values at one sample, as the page's plots draw them.
struct PlotPoint {
    int number = 0;  // the sample number
    double pressure = 0;
    double temperature = 0;
    bool after_gap = false;  // samples are missing between it and the point before
};

// The points of a run's samples, every one of them.
std::vector<PlotPoint> plot_points(const std::vector<ReportSample> &samples);
// Draws points by stretches of stretch sample numbers (0 to stretch - 1,
// and so on), each by its samples of lowest and highest pressure and
// temperature, so that spikes stay; with stretch a multiple of the one
// points were drawn by before, the same as drawing the samples so at once.
void coarsen(std::vector<PlotPoint> &points, int stretch);

// The page draws at most this many points of the runs' values: more lie
// closer than a pixel apart, and a page of hundreds of runs stays small.
constexpr std::size_t PLOTTED_POINTS = 20000;

struct RunReport {
    int number = 0;
    RunFigures figures;
    reading::RunRecord record;                  // the sensor, its port, the times and the outages
    std::vector<Verdict> verdicts;     // one per limit, in the order of the limits file
    std::vector<PlotPoint> points;     // the run's values, for the page's plots
    bool pass() const { return all_pass(verdicts); }
};

struct LogReport {
    std::string log_name;     // as the user named it
    std::string limits_name;  // empty: no limits were given
    bool stamped = false;     // the log carried received times
    int skipped_lines = 0;    // lines that were not lines the program prints
    std::vector<RunReport> runs;
    // The runs' values are drawn by stretches of this many sample numbers
    // (coarsen); 1: sample by sample.
    int plot_stretch = 1;
    // Every run passes every limit (also when there are no limits).
    bool pass() const;
    int failed_runs() const;
};

// One sensor over the runs it was logged in, pass after pass.
struct SensorRuns {
    std::string sensor;              // "" for runs whose sensor is not known
    std::vector<std::string> ports;  // in the order met
    std::vector<const RunReport *> runs;
};

// The sensors of a report in the order each was first logged.
std::vector<SensorRuns> sensors_of(const LogReport &report);

// A report of the log named log_name without its runs yet; limits may be null.
LogReport new_report(const std::string &log_name, const Limits *limits);
// The report of a run once it has ended: its figures, its verdicts against
// limits (none when null), its record and the points of its plots, every
// sample's.
RunReport report_run(const ReportRun &run, const Limits *limits);
// Adds run to report; when the page would draw more than PLOTTED_POINTS,
// the plots of all its runs are drawn by stretches twice as long.
void add_run(LogReport &report, RunReport run);
// The report of a log read with read_report_log; limits may be null.
LogReport make_report(const ReportLog &log, const Limits *limits, const std::string &log_name);

// The text report for the terminal.
std::string report_text(const LogReport &report);
// Every figure of every run and every verdict, as one JSON object.
std::string report_json(const LogReport &report);
// One HTML page with nothing fetched from elsewhere: the verdicts, the
// figures, the Allan deviation of every run (log-log) and the values over
// time, drawn as inline SVG.
std::string report_html(const LogReport &report);
// The same without the page around it, for another page to hold: the
// verdicts, the tables and the plots in one <section> with its styles.
std::string report_html_section(const LogReport &report);
// The same two a part at a time, to write, so that a page of many runs is
// never held whole.
using HtmlWriter = std::function<void(const std::string &part)>;
void write_report_html(const LogReport &report, const HtmlWriter &write);
void write_report_html_section(const LogReport &report, const HtmlWriter &write);

}  // namespace sensorlog::report
